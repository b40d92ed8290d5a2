style = {x = 3, n = '12', text = 'hi', color = {1, 0.5, 0, 1}, visible = 1, f = function() end, t = {}}
