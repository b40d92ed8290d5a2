function Co() local c = coroutine.wrap(function() while 1 do coroutine.yield(1) end end) for i=1,10 do c() end delay(1) end
