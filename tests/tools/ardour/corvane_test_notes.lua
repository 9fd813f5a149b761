-- A Lua DSP processor for the Ardour test: it sends notes 36 to 39 at fixed frames of the
-- timeline while the transport rolls, a quarter second each, so that every export plays the same.
ardour {
  ["type"] = "dsp",
  name = "Corvane Test Notes",
  category = "Utility",
  license = "GPL",
  author = "Corvane",
  description = [[Notes 36 to 39 at fixed frames of the timeline, a quarter second each]]
}
function dsp_ioconfig () return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 }, } end
local notes = { {0, 36}, {22050, 37}, {44100, 38}, {66150, 39} }
function dsp_run (_, _, n_samples)
  if not Session:transport_rolling () then return end
  local pos = Session:transport_sample ()
  local cnt = 1
  for _, n in ipairs (notes) do
    local on, off = n[1], n[1] + 11025
    if on >= pos and on < pos + n_samples then
      midiout[cnt] = { time = on - pos + 1, data = { 0x90, n[2], 100 } }; cnt = cnt + 1
    end
    if off >= pos and off < pos + n_samples then
      midiout[cnt] = { time = off - pos + 1, data = { 0x80, n[2], 0 } }; cnt = cnt + 1
    end
  end
end
