#include "windows/windowscript.h"

TWindowScript::TWindowScript(lua_State* thread) : mState(thread) {}

TWindowScript::~TWindowScript() = default;

void TWindowScript::EndMovie() {}

void TWindowScript::ResumeIfWaiting() {}
