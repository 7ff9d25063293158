// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Memory and text utilities of the management framework.
#include <cstdlib>
#include <cstring>

#include "zav_util.h"

extern "C" {

// Received messages are allocated with malloc by the messaging library.
void zavMem_free(void *buf) { std::free(buf); }

// The destination must hold the source and its NUL; a null on either side copies nothing.
void zavUtl_strcpy(char *dest, const char *src) {
    if (dest && src)
        std::strcpy(dest, src);
}

// Compares at most n characters; n of 0 or less compares nothing and gives 0. A null text sorts
// before any other text.
int32_t zavUtl_strncmp(const char *s1, const char *s2, int32_t n) {
    if (n <= 0 || s1 == s2)
        return 0;
    if (!s1 || !s2)
        return s1 ? 1 : -1;
    const int r = std::strncmp(s1, s2, size_t(n));
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int32_t zavUtl_strlen(const char *s) { return s ? int32_t(std::strlen(s)) : 0; }

}  // extern "C"
