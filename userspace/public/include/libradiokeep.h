/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* libradiokeep.so: the wireless-manager library. It brings the gateway's wireless interfaces up
 * with their configuration and copies wireless state into the management framework's data model.
 * Interfaces are numbered from 0; an index outside what radiokeep_alloc allocated is refused.
 * The int results are 0 for success and non-zero for failure. */
#ifndef LIBRADIOKEEP_H
#define LIBRADIOKEEP_H

#ifdef __cplusplus
extern "C" {
#endif

/* The number of wireless interfaces of the gateway. */
int wlgetintfNo(void);

/* Allocates the state of count interfaces; 0 on success. */
int radiokeep_alloc(int count);
/* Releases what radiokeep_alloc allocated. */
void radiokeep_free(void);

/* Starting an interface: radiokeep_init, radiokeep_setup and radiokeep_syncMBwToMDM, in this
 * order. The last brings the data model in line with the interface. */
int radiokeep_init(int index);
int radiokeep_setup(int index, int mode);
int radiokeep_syncMBwToMDM(int index);

/* Copies the interface's associated client devices into the data model. */
int radiokeep_syncAssoicatedDeviceToMDM(int index);
/* Initialises the wireless configuration. */
int radiokeep_initCfg(int which, int flags);
/* Copies the WPS settings held in NVRAM into the data model. */
int radiokeep_syncWpsNvramToMDM(void);

#ifdef __cplusplus
}
#endif

#endif
