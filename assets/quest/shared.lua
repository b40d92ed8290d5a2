-- Run in every room before the room's own script: what any room answers when the player uses an
-- item where nothing takes it.

-- An item used on the bare ground.
function on_misuse_inv(item, player, point)
  player:Say("misuse_ground", 90)
  return RESPONSE.INV_HANDLED
end

-- An item used on something whose own handler left it alone.
function on_use_inv(item, player, object)
  player:Say("misuse_object", 90)
  return RESPONSE.INV_HANDLED
end

-- Spoken lines are outlined so they read over sky and grass alike; each speaker has a tint, and
-- the line sits just over the speaker's head (`above` is its height above the feet), pushed back
-- inside the screen when the speaker stands near its edge.
function speech_style(me, colour, above)
  me:ModifySaySpec({y = -above, h = 120, anchor = ANCHOR.BOTTOM, color = colour, outline_size = 2,
                    clamp = CLAMP.CLAMP_SCREEN,
                    outline_color = {r = 0.1, g = 0.08, b = 0.06, a = 1}})
end

-- Vesna's way of walking in every room: she shrinks toward the back and sorts by her feet.
function vesna_setup(me, x, y)
  hero = me
  me:AddFlag(AFLAG.AFLAG_SCALE_BY_Y + AFLAG.AFLAG_X_FLIPPABLE)
  me:SetWalkSpeed(2)
  -- Loads her animation file; from then on her motion and facing choose the animation.
  me:PlayAnim("DoStandS")
  speech_style(me, {r = 1, g = 0.86, b = 0.86, a = 1}, 105)
  me:JumpToPoint({x = x, y = y})
  me:SetMode(MODE.FOLLOWCLICKS)
end
