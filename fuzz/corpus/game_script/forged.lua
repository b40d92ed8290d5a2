local t = setmetatable({this = game.this}, getmetatable(BOOK_PRI))
t:AddDiaryTableEntry({'a', 'b'})
local f = Factory('tDiary') local kept = {this = f.this}
BOOK_PRI.RemoveDiaryEntry(kept, 'b')
game:SaveGame() game:LoadGame() game:GetInvUsage_CantUse()
Factory(12) Factory() Factory('tSFXManager')
