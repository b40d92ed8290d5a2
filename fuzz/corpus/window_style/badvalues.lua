nan = 0/0
style = {x = nan, n = 1e300, text = {}, color = 'red', visible = 'yes', t = 4, f = 'g', parent = 7}
gCurrentDefaultStyle = 'notatable'
