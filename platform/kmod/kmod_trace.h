/* SPDX-License-Identifier: GPL-2.0-only */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The request trace of a simulated device, read and cleared through /proc: one line per request,
 * kept up to KMOD_TRACE_SIZE bytes; later lines are counted, not kept, until a write clears the
 * trace, so a flood of requests cannot grow kernel memory. The device's own mutex guards the
 * trace with the rest of its state; the /proc file carries the trace as its data.
 */
#ifndef KMOD_TRACE_H
#define KMOD_TRACE_H

#include <linux/fs.h>
#include <linux/lockdep.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/string.h>

#define KMOD_TRACE_SIZE 65536
#define KMOD_TRACE_NOTE_SIZE 64

struct kmod_trace {
	struct mutex *lock; /* the device's: it guards the fields below */
	char *buf;
	size_t len;
	unsigned long dropped;
};

static int kmod_trace_init(struct kmod_trace *t, struct mutex *lock)
{
	t->lock = lock;
	t->len = 0;
	t->dropped = 0;
	t->buf = kvmalloc(KMOD_TRACE_SIZE, GFP_KERNEL);
	return t->buf ? 0 : -ENOMEM;
}

static void kmod_trace_free(struct kmod_trace *t)
{
	kvfree(t->buf);
	t->buf = NULL;
}

/* One line, without its line end; the caller holds the lock. */
static void kmod_trace_line(struct kmod_trace *t, const char *line, size_t n)
{
	lockdep_assert_held(t->lock);
	if (t->len + n + 1 > KMOD_TRACE_SIZE) {
		++t->dropped;
		return;
	}
	memcpy(t->buf + t->len, line, n);
	t->len += n;
	t->buf[t->len++] = '\n';
}

static ssize_t kmod_trace_read(struct file *file, char __user *buf,
			       size_t count, loff_t *pos)
{
	struct kmod_trace *t = pde_data(file_inode(file));
	char *copy = kvmalloc(KMOD_TRACE_SIZE + KMOD_TRACE_NOTE_SIZE,
			      GFP_KERNEL);
	ssize_t ret;
	size_t len;

	if (!copy)
		return -ENOMEM;
	mutex_lock(t->lock);
	memcpy(copy, t->buf, t->len);
	len = t->len;
	if (t->dropped)
		len += scnprintf(copy + len, KMOD_TRACE_NOTE_SIZE,
				 "trace full: %lu lines dropped\n", t->dropped);
	mutex_unlock(t->lock);
	ret = simple_read_from_buffer(buf, count, pos, copy, len);
	kvfree(copy);
	return ret;
}

static ssize_t kmod_trace_write(struct file *file, const char __user *buf,
				size_t count, loff_t *pos)
{
	struct kmod_trace *t = pde_data(file_inode(file));

	mutex_lock(t->lock);
	t->len = 0;
	t->dropped = 0;
	mutex_unlock(t->lock);
	return count;
}

static const struct proc_ops kmod_trace_ops = {
	.proc_read = kmod_trace_read,
	.proc_write = kmod_trace_write,
	.proc_lseek = default_llseek,
};

#endif /* KMOD_TRACE_H */
