style = setmetatable({}, {__index = function(t, k) if k == 'color' then error('no') end return 2 end})
gCurrentDefaultStyle = setmetatable({}, {__index = function(t, k) while true do end end})
