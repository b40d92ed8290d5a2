function Fade() delay(10); fadeout(4); frames{1,2,1,2}; fadein(4); frames{2,1} end
