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

-- The rooms below the gate are reached only once its key has opened it. Started in one of them
-- (the scene chooser starts any room afresh), the game is made as the way down would have left
-- it, so that the way back up and on to the heron is open: the key used, the gate open, its quest
-- done. Awards are not given for what was not played.
function arrive_past_the_gate()
  if game:Get("gate_open") == 1 then return end
  game:Set("key_taken", 1)
  game:Set("gate_open", 1)
  quest:AddQuest("q_gate", "quest_gate_title", "quest_gate_done", "quest/hud/quest_gate")
  quest:CompleteQuest("q_gate")
end
