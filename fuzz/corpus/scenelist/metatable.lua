setmetatable(_G, {__index = function() error("no") end})
scenelist = 1
