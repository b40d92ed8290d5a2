local t = { name = "root" }
local cur = t
for i = 1, 300 do local n = Window{ name = "n" .. i, w = 10, h = 10 } cur[1] = n cur = {} end
MakeDialog{ Window{ name = "a", w = 20, h = 20, Window{ name = "b", w = 10, h = 10, Bogus and Bogus{} or nil } } }
DisplayDialog{ "" }
ClearModalChildren()
PushModal("inner") MakeDialog{ Text{ name = "x", w = 0, h = 0, label = "zero" } }
DoPopModal("inner")
