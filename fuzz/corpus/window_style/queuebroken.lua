gMessageQueue = 5
return function() coroutine.yield() end
