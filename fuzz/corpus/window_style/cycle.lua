a = {}
b = {parent = a}
a.parent = b
gCurrentDefaultStyle = a
style = {text = 5}
