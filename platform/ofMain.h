// Everything the program uses from the kit.
#pragma once

#include "app/ofAppGlutWindow.h"
#include "app/ofAppRunner.h"
#include "app/ofBaseApp.h"
#include "graphics/ofGraphics.h"
#include "graphics/ofTexture.h"
#include "image/ofImage.h"
#include "utils/ofFileUtils.h"
#include "utils/ofLog.h"
#include "video/ofVideoPlayer.h"
