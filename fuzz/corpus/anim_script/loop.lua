function Walk()
  while true do
    frames{1,2}
  end
end
function DoAnim() run("Walk") end
