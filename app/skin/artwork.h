// The program's own bitmaps, drawn for this project (art/make_art.py) and built into the library.
#pragma once

#include <cstddef>
#include <vector>

// Registers every bitmap as a resource of its number (108 background, 337 splash, 325-396 buttons,
// progress bar and dialog pictures) unless that number already has a bitmap, and the pictures of the program's
// icon (137). Safe to call often.
void RegisterSkinArtwork();
// The resource numbers that come with the program.
std::vector<int> SkinArtworkIds();
