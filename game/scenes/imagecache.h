// The game's image loader for pictures that may come with a mask. It remembers per name which
// kind of file answered, so a picture that has no mask, or no file at all, is not searched for
// again on every request.
#pragma once

#include "core/str.h"

#include <memory>

class TTexture;

enum tImageKind : int { kImageMasked = 1, kImagePlain = 2, kImageMissing = 3 };

// `options` is the text after the name ("?simple" asks for plain pixels); the mask is the name
// followed by ".mask".
std::shared_ptr<TTexture> LoadCachedImage(const str& name, const str& options);
// The same with the options still attached to the name, as the game's hooks hand it over.
std::shared_ptr<TTexture> LoadCachedImage(const str& nameWithOptions);
// 0 for a name never asked for.
int GetCachedImageKind(const str& name);
void ClearImageCache();
