count = 0
function Step() count = count + 1 delay(5) frame = count frames{count, -1, 99} end
error("late")
