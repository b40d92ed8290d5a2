scene:Spawn({name='cat', command=function(self) while true do coroutine.yield(RESUME.ON_CLICK) end end})
