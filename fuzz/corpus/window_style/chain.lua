base = {x = 1, color = {0, 0, 1}}
mid = {parent = base, n = 2}
gCurrentDefaultStyle = {parent = mid}
style = {}
