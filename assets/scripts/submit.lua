-- Sending a score: a name to show, or an account and password, and whether to remember them.
-- The screen's pre-filled values arrive as script text that sets the g-variables.
ReadFile("scripts/frontstyle.lua")

local setup = loadstring(GetLuaServerSubmitSetupVars(false))
if setup then setup() end

-- Shows the waiting line instead of the form while a submission runs.
function SwitchModes(busy)
  EnableWindow("form", not busy)
  EnableWindow("submitconnect", busy)
end

local function Send()
  SubmitToServer(GetLabel("nameedit"), GetLabel("accountedit"), GetLabel("passedit"),
    GetButtonToggleState("remember"), false)
end

-- A field inside its row: the row alone stands at the row's height.
local function Field(name, caption, row, extra)
  local t = { name = name, x = 200, y = 4, w = 260, h = 26, length = 24, utf8 = true,
    font = { kFrontFont, 18, kPale } }
  if extra then
    for key, value in pairs(extra) do t[key] = value end
  end
  return Window{ name = name .. "_row", x = 0, y = row * 44, w = 560, h = 40,
    Caption(name .. "_caption", 0, 0, 190, 34, caption, 18, kPale),
    Bitmap{ name = name .. "_field", x = 190, y = 0, image = "ui/front/field.png" },
    TextEdit(t) }
end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    SubmitWindow{ name = "submitwindow", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "submit_title"),
      Window{ name = "form", x = 50, y = 90, w = 560, h = 300,
        -- A field's label is its text as it stands: no "#" before it.
        Field("nameedit", "submit_anon", 0, { label = gNameEdit or "" }),
        Field("accountedit", "submit_account", 1, { label = gAccountEdit or "" }),
        Field("passedit", "submit_password", 2, { label = gPassEdit or "", password = true }),
        CheckBox("remember", 190, 140, "submit_remember"),
        SmallButton("submittoserver", 190, 240, "submit_send", Send, { default = true }) },
      Caption("submitconnect", 0, 180, 640, 40, "submit_connect", 20, kPale, kCentred),
      Caption("submiterror", 40, 150, 560, 80, "#", 17, kGold, kCentred),
      -- Right under the error, clear of Send: the second click of a double click on Send finds
      -- nothing there, and the error stays to be read.
      SmallButton("submiterrorok", 255, 246, "submit_ok", function() CloseWith("error") end),
      SmallButton("cancel", 420, 412, "submit_cancel", function() CloseWith("cancel") end, { cancel = true }) },
  },
}
SetButtonToggleState("remember", gRemember == true)
EnableWindow("submitconnect", false)
EnableWindow("submiterror", false)
EnableWindow("submiterrorok", false)
