x = "\x41\255" .. [[long
string]] --[[ comment ]] y = 1e10 + .5 - 3 * 2 / 7 ^ 3
