// The actor's methods as scene scripts call them ("actor:Name(...)").
#pragma once

class dfLua;

// Adds the methods to the class table on top of the stack.
void RegisterActorScriptMethods(dfLua& lua);
// The methods' names in the order they are registered.
int ActorScriptMethodCount();
const char* ActorScriptMethodName(int index);
