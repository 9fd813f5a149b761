-- Loads the session at $CORVANE_SESSION, waits until the plug-in's saved chunk is the text in
-- $CORVANE_CHUNK_FILE (its restore and the song's analysis done), exports the master bus from
-- frame 0 to 110250 as 32-bit float into the folder $CORVANE_EXPORT, and saves the session.
AudioEngine:set_backend ("None (Dummy)", "", "")
ARDOUR.config ():set_plugin_path_lxvst (os.getenv ("CORVANE_LXVST"))
local folder = os.getenv ("CORVANE_SESSION")
assert (load_session (folder, "trove"), "no session")

local function read (path)
  local file = assert (io.open (path, "rb"))
  local text = file:read ("*a")
  file:close ()
  return text
end
local expected = read (os.getenv ("CORVANE_CHUNK_FILE"))
local function saved_chunk ()
  Session:save_state ("", false, false, false, false, false)
  return read (folder .. "/trove.ardour"):match ("<chunk program=\"0\">([^<]*)</chunk>")
end
local waited = 0
while saved_chunk () ~= expected and waited < 600 do
  ARDOUR.LuaAPI.usleep (100000)
  waited = waited + 1
end
-- A restore analyses the song again ("Analysis" 0 meanwhile); its engine is in before the
-- analysis is stored as done, so an equal chunk means the plug-in is ready to play.
assert (waited < 600, "the plug-in's chunk never became the restored state")

local export = Session:simple_export ()
export:set_name ("master")
export:set_folder (os.getenv ("CORVANE_EXPORT"))
export:set_range (0, 110250)
assert (export:set_preset ("6a3f1c52-8d5e-4b7a-9c21-0e4f3b2a1d10"), "no export preset")
assert (export:check_outputs (), "nothing to export")
assert (export:run_export (), "the export failed")
Session:save_state ("", false, false, false, false, false)
print ("exported")
close_session ()
