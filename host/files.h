// Game files: the base directory, the game directory and the search path
// that game paths are looked up in.
#pragma once

#include <string>

// Files above this size are refused.
constexpr long long kFsMaxFileSize = 1LL << 30;

// Sets up the search path from the "basedir" and "game" variables and
// creates the game directory. Raises a fatal error for a bad game name.
void FS_Init();
void FS_Shutdown();

// The game directory path ("BASEDIR/GAME"); it exists after the call.
const std::string &FS_GameDirPath();
// The GameDir service.
char *FS_Gamedir();

// Whether path is a relative game path without "..", backslashes or a
// leading '/'.
bool FS_ValidGamePath(const char *path);

// The LoadFile service: the file's length, with *out (when given) set to a
// malloc'ed copy followed by one NUL byte; -1 with *out set to none when the
// file is absent or refused.
int FS_LoadFile(const char *path, void **out);
// The FreeFile service.
void FS_FreeFile(void *buffer);

// mkdir -p; false when some directory could not be made.
bool FS_CreatePath(const std::string &directory);
