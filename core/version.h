// The program's version block, fixed when it is built.
#pragma once

inline constexpr const char* kVersionProductName = "Quillmarsh";
inline constexpr const char* kVersionInternalName = "quillmarsh";
inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionBuild = 0;
inline constexpr int kVersionRevision = 1;
