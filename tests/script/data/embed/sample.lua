-- A library chunk compiled into the test program at build time.
local d = 16
function SetDelay(ms) d = ms end
function GetDelay() return d end
kSampleName = "embedded"
