scene:SetCameraPosition({x=50, y=20}) scene:DoPopup('a', 'b\'', 'c') scene:ChainTo('fuzzroom')
