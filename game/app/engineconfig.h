// The engine configuration the game writes before any engine object exists.
#pragma once

void ConfigureEngine();
