// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The system test's look at the C library's System V IPC on the real kernel, with nothing of
 * the gateway's code in between: a semaphore set, a shared memory segment and a message queue,
 * each created, read back with its control call (IPC_STAT, and GETVAL after SETVAL for the set)
 * and removed with it (IPC_RMID). The control calls are the ones a C library can get wrong where
 * an emulator forgives it (a command the kernel refuses with EINVAL).
 *
 *   ipcprobe     one line per object: "sem ok", "shm ok", "msg ok", or "<object>: <call>
 *                failed: <reason>"; exit status 0 when all three are ok, 1 otherwise */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>

union semun {
    int val;
    struct semid_ds *buf;
};

static int failed(const char *object, const char *call) {
    printf("%s: %s failed: %s\n", object, call, strerror(errno));
    return 1;
}

static int sem(void) {
    const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (id < 0)
        return failed("sem", "semget");
    struct semid_ds ds;
    union semun arg = {.val = 7};
    int bad = 0;
    if (semctl(id, 0, SETVAL, arg) != 0)
        bad = failed("sem", "semctl SETVAL");
    else if (semctl(id, 0, GETVAL) != 7)
        bad = failed("sem", "semctl GETVAL");
    arg.buf = &ds;
    if (!bad && semctl(id, 0, IPC_STAT, arg) != 0)
        bad = failed("sem", "semctl IPC_STAT");
    else if (!bad && ds.sem_nsems != 1) {
        printf("sem: IPC_STAT gives %lu semaphores, not 1\n", (unsigned long)ds.sem_nsems);
        bad = 1;
    }
    if (semctl(id, 0, IPC_RMID) != 0)
        bad = failed("sem", "semctl IPC_RMID");
    return bad;
}

static int shm(void) {
    const int id = shmget(IPC_PRIVATE, 8192, IPC_CREAT | 0600);
    if (id < 0)
        return failed("shm", "shmget");
    struct shmid_ds ds;
    int bad = 0;
    if (shmctl(id, IPC_STAT, &ds) != 0)
        bad = failed("shm", "shmctl IPC_STAT");
    else if (ds.shm_segsz != 8192) {
        printf("shm: IPC_STAT gives %lu bytes, not 8192\n", (unsigned long)ds.shm_segsz);
        bad = 1;
    }
    if (shmctl(id, IPC_RMID, NULL) != 0)
        bad = failed("shm", "shmctl IPC_RMID");
    return bad;
}

static int msg(void) {
    const int id = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    if (id < 0)
        return failed("msg", "msgget");
    struct msqid_ds ds;
    int bad = 0;
    if (msgctl(id, IPC_STAT, &ds) != 0)
        bad = failed("msg", "msgctl IPC_STAT");
    else if (ds.msg_qnum != 0) {
        printf("msg: IPC_STAT gives %lu messages, not 0\n", (unsigned long)ds.msg_qnum);
        bad = 1;
    }
    if (msgctl(id, IPC_RMID, NULL) != 0)
        bad = failed("msg", "msgctl IPC_RMID");
    return bad;
}

int main(void) {
    int bad = 0;
    if (sem() == 0)
        puts("sem ok");
    else
        bad = 1;
    if (shm() == 0)
        puts("shm ok");
    else
        bad = 1;
    if (msg() == 0)
        puts("msg ok");
    else
        bad = 1;
    return bad;
}
