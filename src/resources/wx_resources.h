// The ribbon's images and the application icon, built into the program from resources.xrc.
#pragma once

// Registers the images in the in-memory file system and loads the resource text into the
// global XRC resources; afterwards wxXmlResource::Get()->LoadBitmap(name) finds every image.
// Call once, after the PNG image handler and the XRC handlers are registered.
void InitXmlResource();
