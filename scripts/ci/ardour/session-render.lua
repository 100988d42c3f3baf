-- Renders a stereo file through vexal (vexal.so or the LV2 bundle) in a headless Ardour 7 session (ardour7-lua, dummy backend)
-- and exports the input's range from the master bus as a float WAV. Driven by
-- scripts/ci/ardour/session-render.sh, which prepares the arguments:
--   1 session directory (must not exist)   2 frames in the input
--   3 left channel, mono float WAV          4 right channel, mono float WAV
--   5 export directory                      6 export name (without .wav)
--   7 export preset id (a float WAV preset in the user's config)
--   8 plug-in format: lxvst (vexal.so, found as "Tarvolin") or lv2 (urn:vexal:tarvolin)
--   9... NAME=VALUE parameter settings (the plug-in's own values: 0..1 for vexal.so)
-- Ardour's Lua API cannot import a file, so the track's region is made by bouncing an empty
-- stretch of the track of the input's length, and its two mono sources are then overwritten with
-- the input between closing and reloading the session.
-- Every message starts with "ardour-session:"; the exit status is 0 only after a full export.
io.stdout:setvbuf("line") -- keep the messages if Ardour aborts
local directory, frames, leftPath, rightPath = arg[1], tonumber(arg[2]), arg[3], arg[4]
local exportFolder, exportName, presetId, format = arg[5], arg[6], arg[7], arg[8]
local settings = {}
for i = 9, #arg do
  local name, value = arg[i]:match("^([^=]+)=(.+)$")
  if not name or not tonumber(value) then
    print("ardour-session: bad parameter setting '" .. arg[i] .. "'")
    os.exit(1)
  end
  settings[#settings + 1] = { name = name, value = tonumber(value) }
end

local sessionOpen = false
local function finish(status, message)
  if message then print("ardour-session: " .. message) end
  -- Ardour may crash at exit while Lua still holds references to its objects.
  collectgarbage()
  if sessionOpen then close_session() end
  os.exit(status)
end

local function copyFile(from, to)
  local input = io.open(from, "rb")
  if not input then return false end
  local data = input:read("a")
  input:close()
  local output = io.open(to, "wb")
  if not output then return false end
  output:write(data)
  output:close()
  return true
end

if AudioEngine:set_backend("None (Dummy)", "", ""):isnil() then
  finish(1, "the dummy audio backend is not available")
end

-- Step 1: a session with one stereo track holding a region of the input's length.
local sourcePaths = {}
do
  local session = create_session(directory, "vexal", 48000)
  if not session then finish(1, "could not create a session in " .. directory) end
  sessionOpen = true
  local tracks = session:new_audio_track(2, 2, nil, 1, "vexal", ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  if tracks:size() ~= 1 then finish(1, "could not create a stereo track") end
  local track = tracks:front()
  local region = track:bounce_range(0, frames, ARDOUR.InterThreadInfo(), ARDOUR.LuaAPI.nil_proc(),
                                    false, "input")
  if region:isnil() or region:length():samples() ~= frames then
    finish(1, "could not make a region of " .. frames .. " frames by bouncing the empty track")
  end
  local audioRegion = region:to_audioregion()
  -- The region must play the file unchanged: no fades, no gain envelope.
  audioRegion:set_fade_in_active(false)
  audioRegion:set_fade_out_active(false)
  audioRegion:set_envelope_active(false)
  for channel = 0, 1 do
    sourcePaths[channel + 1] = region:source(channel):to_filesource():path()
  end
  track:playlist():add_region(region, Temporal.timepos_t(0), 1, false, 0, 0, false)
  if track:playlist():n_regions() ~= 1 then finish(1, "could not put the region on the track") end
  session:save_state("", false, false, false, false, false)
  audioRegion = nil region = nil track = nil tracks = nil session = nil
  collectgarbage()
  close_session()
  sessionOpen = false
end

-- Step 2: the input replaces the bounced silence (same length, mono float WAV per channel).
for channel, path in ipairs(sourcePaths) do
  if not copyFile(channel == 1 and leftPath or rightPath, path) then
    finish(1, "could not write the input into " .. path)
  end
end

-- Step 3: reload, insert the plug-in, wire, export.
local session = load_session(directory, "vexal")
if not session then finish(1, "could not reload the session") end
sessionOpen = true

local function render()
  local track = session:route_by_name("vexal")
  if track:isnil() then return "the track is missing after reloading" end

  local plugin
  if format == "lv2" then
    plugin = ARDOUR.LuaAPI.new_plugin(session, "urn:vexal:tarvolin", ARDOUR.PluginType.LV2, "")
    if plugin:isnil() then return "Ardour does not offer urn:vexal:tarvolin as an LV2 plug-in" end
  else
    plugin = ARDOUR.LuaAPI.new_plugin(session, "Tarvolin", ARDOUR.PluginType.LXVST, "")
    if plugin:isnil() then return "Ardour does not offer Tarvolin as a native Linux plug-in" end
  end
  if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then
    return "could not insert the plug-in on the track"
  end
  local vst = plugin:to_insert():plugin(0)
  print(string.format("ardour-session: inserted %s by %s (id %s), latency %d samples",
                      vst:name(), vst:maker(), tostring(vst:unique_id()), plugin:signal_latency()))
  -- Ardour's processor parameters count the control inputs only; the plug-in's own list holds
  -- every port of an LV2 plug-in (for vexal.so the two are the same).
  for _, setting in ipairs(settings) do
    local index = nil
    local controlInput = 0
    for i = 0, vst:parameter_count() - 1 do
      if vst:parameter_is_control(i) and vst:parameter_is_input(i) then
        if vst:parameter_label(i):upper() == setting.name:upper() then index = controlInput end
        controlInput = controlInput + 1
      end
    end
    if not index then return "the plug-in has no parameter " .. setting.name end
    ARDOUR.LuaAPI.set_processor_param(plugin, index, setting.value)
    local readBack = ARDOUR.LuaAPI.get_processor_param(plugin, index)
    if math.abs(readBack - setting.value) > 1e-6 then
      return string.format("%s reads back as %g after setting %g", setting.name, readBack,
                           setting.value)
    end
  end

  -- Unity panning: the panner is bypassed so the two channels reach the master bus untouched.
  track:panner_shell():set_bypassed(true)

  -- The track's connection to the master bus is made asynchronously: wire it here.
  local master = session:master_out()
  track:output():disconnect_all(nil)
  track:input():disconnect_all(nil)
  for channel = 0, 1 do
    local from = track:output():audio(channel)
    local to = master:input():audio(channel)
    if from:connect(to:name()) ~= 0 or not from:connected_to(to:name()) then
      return "could not connect " .. from:name() .. " to " .. to:name()
    end
  end

  -- Ardour updates latencies asynchronously. Exports started before the session knew the
  -- plug-in's delay began with silence instead of the input, or Ardour aborted with a corrupt
  -- heap when the export's objects were freed. Wait (up to 10 s) until its preroll covers it.
  local latency = plugin:signal_latency()
  for _ = 1, 100 do
    if track:signal_latency() >= latency and session:worst_latency_preroll() >= latency
       and session:io_latency() >= latency then
      break
    end
    ARDOUR.LuaAPI.wait_for_process_callback(1, 100)
  end
  if session:worst_latency_preroll() < latency then
    return "Ardour did not take the plug-in's latency of " .. latency .. " samples into account"
  end
  ARDOUR.LuaAPI.wait_for_process_callback(4, 1000)

  local export = session:simple_export()
  export:set_folder(exportFolder)
  export:set_name(exportName)
  export:set_range(0, frames)
  if not export:set_preset(presetId) then
    return "Ardour does not know the export preset " .. presetId
  end
  if not export:check_outputs() then return "the export has no outputs to record" end
  if not export:run_export() then return "the export failed" end
  return nil
end

local problem = render()
session = nil
finish(problem and 1 or 0, problem or "exported into " .. exportFolder)
