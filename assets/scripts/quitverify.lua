-- Runs on every close request. It asks first: "yes" ends the program, "no" plays on. A request
-- that comes while the question is showing is the same question and is not asked twice.
ReadFile("scripts/frontstyle.lua")

if not gQuitVerifyShowing then
  gQuitVerifyShowing = true
  -- The question can come over a page already answered and sliding out: that page's answer is
  -- given back once this one is read, or the page would close as if nothing had been chosen.
  local outer = gReturnValue
  local id = PushModal("quitverify")
  MakeDialog{
    Dim(),
    tTransitionWindow{ x = 0, y = 0, w = 800, h = 600,
      Bitmap{ name = "panel", x = 190, y = 190, image = "ui/front/panel_small.png" },
      Window{ name = "question", x = 190, y = 190, w = 420, h = 220,
        Title("title", 0, 16, 420, "quit_title"),
        Caption("body", 0, 70, 420, 40, "quit_body", 20, kPale, kCentred),
        SmallButton("yes", 60, 150, "quit_yes", function() CloseWith("yes") end, { default = true }),
        SmallButton("no", 230, 150, "quit_no", function() CloseWith("no") end, { cancel = true }) },
    },
  }
  DoFitToChildren()
  WaitForCloseMessage(id)
  local answer = gReturnValue
  gReturnValue = outer
  gQuitVerifyShowing = nil
  if answer == "yes" then PostMessage(CreateNamedMessage(kQuitNow, "quit")) end
end
