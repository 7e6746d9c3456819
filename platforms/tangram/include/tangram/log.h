// The renderer layer's log output. The host supplies the definition (the map canvas routes it
// to the application log); tests may supply their own.
#pragma once

namespace Tangram {

// printf-style; callable from any thread.
void logMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a failure the user must be able to find in the application's log: a scene or
// an MBTiles file that cannot be used, and why.
void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace Tangram
