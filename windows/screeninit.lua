-- The window script's own vocabulary: message and layout constants, the layout builder
-- (DoWindow, MakeDialog), the message waits and the modal runs built on HandleGetMessage.
-- Written for the engine's dialect: no "#" operator, table.getn and table.insert instead.

kGeneric = 0
kCloseWindow = 1
kDefaultAction = 2
kButtonPress = 3
kPressAnyKey = 4
kQuitNow = 5
kModalClosed = 6
kTextEditChanged = 7
kCommandOnly = 8
kSliderValChanged = 9
kSliderMouseUp = 10
kSliderPageUp = 11
kSliderPageDown = 12
kUserMessageBase = 1000

kHAlignLeft = 0
kHAlignCenter = 1
kHAlignRight = 2
kVAlignTop = 0
kVAlignCenter = 4
kVAlignBottom = 8
-- A text's line may also end after a "/" inside a word: a long path breaks between its folders.
kBreakAfterSlash = 16
kPushButtonAlignment = kHAlignCenter + kVAlignCenter
kToggleButtonAlignment = kHAlignCenter + kVAlignCenter
kRadioButtonAlignment = kHAlignLeft + kVAlignCenter
kPush = 0
kToggle = 1
kRadio = 2
kAllLayers = -1
kCenter = 80000
kMax = 160000
kDefault = 128

kCmdLine = "cmdline"
kLevel = "level"
kSubLevel = "sublevel"
kPause = "pause"
kMute = "mute"
kBreakNow = "breaknow"
kScore = "score"
kGameMode = "gamemode"
kGameOver = "gameover"
kRestartButton = "restartbutton"
kSystemMode = "systemmode"
kCheatMode = "cheatmode"
kComputerId = "computerid"
kInstallKey = "installkey"
kGameName = "gamename"
kGameVersion = "version"
kEncryptionKey = "encryptionkey"
kHiscoreLocalOnly = "hiscorelocal"
kHiscoreAnonymous = "hiscoreanon"

LUA_PATH = "?;../?;../../?"

idtable = {}
gParent = {}
gClosedWindows = {}
gDialogTable = {}
gMessageQueue = {}
gCommandQueue = {}
gCurID = 100
gBeginGroup = 0

-- The same bound as the engine's style look-up: a style appended to itself must not hang.
kMaxStyleParentSteps = 256

function Creating(name, t) end

function CustomCreator() end

-- A type the engine does not know creates nothing; its table is then skipped whole, so that its
-- name and children never land on the enclosing window.
function DoWindow(t)
  t.beginGroup = gBeginGroup
  gBeginGroup = 0
  if GenericCreate(t) then
    MakeDialog(t)
    PopWindow()
  end
end

function MakeDialog(t)
  local style = gCurrentDefaultStyle
  if t.name and t.name ~= "" then SetWindowName(t.name) end
  local n = table.getn(t)
  for i = 1, n do
    t[i]()
  end
  typename = t.typename
  SetDefaultStyle(style)
  if typename then PostCreate(t, typename) end
end

function SetDefaultStyle(style) gCurrentDefaultStyle = style end

function GetTag(t, key)
  if type(t) == "table" then
    local value = t[key]
    if value ~= nil then return value end
  end
  local style = gCurrentDefaultStyle
  local steps = 0
  while type(style) == "table" and steps <= kMaxStyleParentSteps do
    local value = style[key]
    if value ~= nil then return value end
    style = style.parent
    steps = steps + 1
  end
  return nil
end

-- The queue's last element comes back first. The time-out always goes on as the one argument: a
-- nil one is a wait of 0, so a wait without one ends on the next idle pass, with no message.
function WaitForMessage(timeout, skipQueue)
  if not skipQueue and table.getn(gMessageQueue) > 0 then return table.remove(gMessageQueue) end
  local message, command = HandleGetMessage(timeout)
  if command then
    gYieldResult = command()
  elseif table.getn(gCommandQueue) > 0 then
    command = table.remove(gCommandQueue)
    gYieldResult = command()
  end
  return message
end

function FlushMessages()
  while HandleGetMessage(1) do
  end
  gMessageQueue = {}
  gCommandQueue = {}
end

function WaitForCloseMessage(id)
  while true do
    if gClosedWindows[id] then
      gClosedWindows[id] = nil
      return
    end
    local message = WaitForMessage()
    gLastMessage = message
    if message and message.type == kModalClosed then
      if message.name == id then return end
      gClosedWindows[message.name] = 1
    end
  end
end

function ReadFile(file) dofile("assets/" .. file) end

function DoModal(file)
  local id = PushModal(file)
  ReadFile(file)
  DoFitToChildren()
  WaitForCloseMessage(id)
  local value = gReturnValue
  gReturnValue = nil
  return value
end

function DoMainWindow(file)
  PushModal(file)
  local depth = GetWindowDepth()
  ReadFile(file)
  DoFitToChildren()
  while GetWindowDepth() >= depth do
    WaitForMessage()
  end
  local value = gReturnValue
  gReturnValue = nil
  return value
end

function ModalReturn(value) gReturnValue = value end

function CloseWindow(value)
  PostMessage(CreateCloseMessage())
  if value ~= nil then ModalReturn(value) end
end

function DisplayDialog(t)
  local file = t and t[1]
  if file == nil or file == "" then
    DebugOut("DisplayDialog called with empty script; aborting")
    return
  end
  local id = PushModal(file)
  gDialogTable = t
  ReadFile(file)
  WaitForCloseMessage(id)
  local value = gReturnValue
  gReturnValue = nil
  return value
end

function Pause(ms, anyKey)
  local start = GetTimer()
  while true do
    local remaining = ms - (GetTimer() - start)
    if remaining <= 0 then return end
    local message = WaitForMessage(remaining, true)
    if message then
      if anyKey and message.type == kPressAnyKey then return end
      table.insert(gMessageQueue, message)
    end
  end
end

-- Without a movie or an image there is nothing to show: the page goes again at once, or it would
-- swallow every click meant for the page beneath.
function DisplaySplash(movie, image, duration)
  local id = PushModal("DisplaySplash")
  local translate = GetTag(nil, "translate") and true or false
  local allowInput = GetTag(nil, "allowInput") and true or false
  local playing = false
  if movie and movie ~= "" then playing = StartMovie(movie, translate, allowInput) end
  if not playing then
    if image == nil or image == "" then
      PopModal("DisplaySplash")
      return
    end
    local overlay = GetTag(nil, "splashoverlay")
    local layout = { Bitmap { name = "splashimage", image = image } }
    if overlay then table.insert(layout, Group(overlay)) end
    MakeDialog(layout)
    DoFitToChildren()
    UpdateWindow()
    Pause(50)
    UpdateWindow()
    Pause(50)
  end
  local start = GetTimer()
  while true do
    local message = WaitForMessage(1)
    if not playing and duration and GetTimer() - start >= duration then break end
    if message then
      if message.type == kCloseWindow then break end
      if message.type == kModalClosed then
        if message.name == id then break end
        gClosedWindows[message.name] = 1
      end
      if message.type == kPressAnyKey and not GetTag(nil, "disableAbort") then break end
    end
    if playing and not IsMoviePlaying() then break end
  end
  StopMovie()
  PopModal("DisplaySplash")
end

function Color(r, g, b, a)
  if a == nil then return { r / 255, g / 255, b / 255, 1 } end
  return { r / 255, g / 255, b / 255, a / 255 }
end

function FColor(r, g, b, a)
  if a == nil then a = 1 end
  return { r, g, b, a }
end

function Push(value) table.insert(gParent, 1, value) end

function Pop() return table.remove(gParent, 1) end

function Yield() coroutine.yield() end

function GetString(label, a1, a2, a3, a4, a5)
  return _GetString(label or "", a1 or "", a2 or "", a3 or "", a4 or "", a5 or "")
end

function SetBitmap(name, image, scale) _SetBitmap(name, image, scale or 1) end

function PopModal(name) DoPopModal(name) end

function SwapToModal(file)
  ClearModalChildren()
  ReadFile(file)
  DoFitToChildren()
end

function SetFocus(name) RealSetFocus(name) end

function DistributeX(n)
  local positions = {}
  for i = 1, n do positions[i] = i / (n + 1) * gDialogWidth end
  return positions
end

function DistributeY(n)
  local positions = {}
  for i = 1, n do positions[i] = i / (n + 1) * gDialogHeight end
  return positions
end

function SetState(key, value)
  if type(value) == "boolean" then
    if value then value = 1 else value = 0 end
  end
  _SetState(tostring(key), tostring(value))
end

function RegisterHotkey(key, name)
  if key and name then _RegisterHotkey(key, name) end
end

function SelectLayer(n) return function() DoSelectLayer(n) end end

function Group(t) return function() MakeDialog(t) end end

function FitToChildren() return function() DoFitToChildren() end end

function SetStyle(s) return function() SetDefaultStyle(s) end end

function AppendStyle(s)
  return function()
    s.parent = gCurrentDefaultStyle
    SetDefaultStyle(s)
  end
end

function BeginGroup() return function() gBeginGroup = 1 end end

function SetDefault(x) return function() end end
