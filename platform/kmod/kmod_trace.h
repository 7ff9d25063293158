/* SPDX-License-Identifier: GPL-2.0-only */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The request trace of a simulated device, read and cleared through /proc: one line per request,
 * kept up to TRACE_SIZE bytes; later lines are counted, not kept, until a write clears the trace,
 * so a flood of requests cannot grow kernel memory. The including module defines `lock`, the
 * mutex that guards the trace with the rest of its state, allocates trace_buf at load (TRACE_SIZE
 * bytes) and frees it at unload. */
#ifndef KMOD_TRACE_H
#define KMOD_TRACE_H

#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/string.h>

#define TRACE_SIZE 65536

static char *trace_buf;
static size_t trace_len;
static unsigned long trace_dropped;

/* The caller holds the lock. */
static void trace_line(const char *line, size_t n)
{
	if (trace_len + n + 1 > TRACE_SIZE) {
		++trace_dropped;
		return;
	}
	memcpy(trace_buf + trace_len, line, n);
	trace_len += n;
	trace_buf[trace_len++] = '\n';
}

static ssize_t trace_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	char note[64];
	ssize_t ret;
	char *copy = kvmalloc(TRACE_SIZE + sizeof note, GFP_KERNEL);
	size_t len;
	if (!copy)
		return -ENOMEM;
	mutex_lock(&lock);
	memcpy(copy, trace_buf, trace_len);
	len = trace_len;
	if (trace_dropped)
		len += scnprintf(copy + len, sizeof note, "trace full: %lu lines dropped\n", trace_dropped);
	mutex_unlock(&lock);
	ret = simple_read_from_buffer(buf, count, pos, copy, len);
	kvfree(copy);
	return ret;
}

static ssize_t trace_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	mutex_lock(&lock);
	trace_len = 0;
	trace_dropped = 0;
	mutex_unlock(&lock);
	return count;
}

static const struct proc_ops trace_ops = {
	.proc_read = trace_read,
	.proc_write = trace_write,
	.proc_lseek = default_llseek,
};

#endif
