scenelist = {"a", {"B", "rooms/", "b"}, 3}
cursorlist = {{"walk", "cursor/walk", 1e300, -1e300}}
awardlist = {{"x", 0/0}, {"y", 1e20}}
