-- A new session at $CORVANE_SESSION named "trove": one MIDI track "Pads" carrying the note
-- generator and, found by name in the LXVST folder $CORVANE_LXVST, "Corvane Trove"; saved.
AudioEngine:set_backend ("None (Dummy)", "", "")
ARDOUR.config ():set_plugin_path_lxvst (os.getenv ("CORVANE_LXVST"))
assert (create_session (os.getenv ("CORVANE_SESSION"), "trove", 44100), "no session")
local plugin = ARDOUR.LuaAPI.new_plugin_info ("Corvane Trove", ARDOUR.PluginType.LXVST)
assert (not plugin:isnil (), "Corvane Trove not found")
-- The track is not named after the plug-in: Ardour 7.3 aborts on their equal port names.
local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
  ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, plugin, nil, nil, 1, "Pads",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
assert (tracks:size () == 1, "no track")
local notes = ARDOUR.LuaAPI.new_luaproc (Session, "Corvane Test Notes")
assert (not notes:isnil (), "no note generator")
tracks:front ():add_processor_by_index (notes, 0, nil, true)
Session:save_state ("", false, false, false, false, false)
print ("created")
close_session ()
