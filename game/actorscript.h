// The actor's methods as scene scripts call them ("actor:Name(...)").
#pragma once

class dfLua;

// Adds the methods to the class table on top of the stack.
void RegisterActorScriptMethods(dfLua& lua);
