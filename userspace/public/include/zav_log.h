/* Log levels of the framework log. */
#ifndef ZAV_LOG_H
#define ZAV_LOG_H

#include "zav.h"

typedef enum {
    LOG_LEVEL_ERR = 3,
    LOG_LEVEL_NOTICE = 5,
    LOG_LEVEL_DEBUG = 7
} ZavLogLevel;

#endif
