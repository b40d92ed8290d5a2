style = {color = {'a', nil, 0/0, {}}, x = '  5  ', n = '0x10'}
