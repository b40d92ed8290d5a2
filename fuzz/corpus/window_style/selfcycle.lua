gCurrentDefaultStyle = {}
gCurrentDefaultStyle.parent = gCurrentDefaultStyle
style = {}
