-- Options: three volumes that sound as they move, two speeds, full screen and mute. OK keeps
-- the sliders in the player's profile.
ReadFile("scripts/frontstyle.lua")

local function Row(name, caption, row)
  return Window{ name = name .. "_row", x = 60, y = 90 + row * 46, w = 520, h = 30,
    Caption(name .. "_caption", 0, 0, 200, 30, caption, 19, kPale),
    LevelSlider(name, 230, 12) }
end

MakeDialog{
  Dim(),
  tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
    Bitmap{ name = "panel", x = 80, y = 60, image = "ui/front/panel_wide.png" },
    TOptions{ name = "options", x = 80, y = 60, w = 640, h = 480,
      Title("title", 0, 18, 640, "options_title"),
      Row("sfxlevelslider", "options_sfx", 0),
      Row("musiclevelslider", "options_music", 1),
      Row("voxlevelslider", "options_voice", 2),
      Row("walkspeedslider", "options_walk", 3),
      Row("talkspeedslider", "options_talk", 4),
      CheckBox("fullscreen", 90, 338, "options_fullscreen", function() ToggleFullScreen() end),
      CheckBox("mutebox", 360, 338, "options_mute", function() ToggleSoundMute() end),
      MenuButton("ok", 200, 410, "options_ok", function()
        SaveVolumes()
        CloseWith("ok")
      end, { default = true, cancel = true }),
    },
  },
}
