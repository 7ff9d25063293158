/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The answers the next requests take, from data; the count of requests starts again. */
void fake_driver_answers(const uint8_t *data, size_t size);
/* The requests asked since the answers were given. */
unsigned fake_driver_requests(void);

#ifdef __cplusplus
}
#endif
