// Screenshots of the window, written under the game directory.
#pragma once

// Console command "screenshot": a TGA file.
void GL_ScreenShot_f();
// Console command "screenshotjpeg": a JPEG file.
void GL_ScreenShot_JPG();
