// SPDX-License-Identifier: GPL-2.0-only
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* vornboard.ko: the gateway's board device, simulated inside the kernel of the system target: the
 * misc device /dev/vornboard with its two requests, answered with the behaviour of
 * boardsim_model.h, the description it shares with the preloaded libboardsim.so. The stored
 * calibration record lives in kernel memory for as long as the module is loaded.
 *
 * Parameters: fail (request codes that fail with EIO, writable at run time in
 * /sys/module/vornboard/parameters/fail), mode (the device node's mode, at load).
 * /proc/vornboard/ (the administrator's): trace, one line per open, request and close (a write
 * clears it); store, the stored record (a write replaces it). */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "boardsim_model.h"

/* The record as the 32-bit board's programs pass it: 24 bytes, in the machine's byte order. */
struct board_request {
	u32 data;
	u32 aux;
	s32 length;
	s32 param;
	s32 action;
	s32 result;
};

static DEFINE_MUTEX(lock); /* everything below, the trace too */
#include "kmod_trace.h"
static unsigned char store[BOARDSIM_STORAGE_SIZE];
static int stored;
static u32 fail_codes[BOARDSIM_MAX_FAIL_CODES];
static int fail_count;
static struct proc_dir_entry *proc_dir;

static ushort mode = 0600;
module_param(mode, ushort, 0444);
MODULE_PARM_DESC(mode, "mode of the device node (default 0600: the administrator's)");

static int fail_set(const char *val, const struct kernel_param *kp)
{
	u32 codes[BOARDSIM_MAX_FAIL_CODES];
	int count = 0;
	const char *bad = NULL;
	size_t bad_len = 0;
	char text[256];
	size_t len = strlen(val);
	int err;
	if (len >= sizeof text)
		return -EINVAL;
	memcpy(text, val, len + 1);
	if (len && text[len - 1] == '\n')
		text[len - 1] = '\0';
	err = boardsim_parse_codes(text, codes, &count, &bad, &bad_len);
	if (err == 1)
		pr_warn("vornboard: fail: \"%.*s\" is not a request code\n", (int)bad_len, bad);
	else if (err)
		pr_warn("vornboard: fail: more than %d request codes\n", BOARDSIM_MAX_FAIL_CODES);
	if (err)
		return -EINVAL;
	mutex_lock(&lock);
	memcpy(fail_codes, codes, sizeof codes);
	fail_count = count;
	mutex_unlock(&lock);
	return 0;
}

static int fail_get(char *buffer, const struct kernel_param *kp)
{
	int n = 0;
	int i;
	mutex_lock(&lock);
	for (i = 0; i < fail_count; ++i)
		n += scnprintf(buffer + n, PAGE_SIZE - n, "%s0x%08x", i ? "," : "", fail_codes[i]);
	mutex_unlock(&lock);
	n += scnprintf(buffer + n, PAGE_SIZE - n, "\n");
	return n;
}

static const struct kernel_param_ops fail_ops = {
	.set = fail_set,
	.get = fail_get,
};
module_param_cb(fail, &fail_ops, NULL, 0644);
MODULE_PARM_DESC(fail, "request codes in C notation, comma-separated (at most 16), that fail with EIO");

static int board_open(struct inode *inode, struct file *file)
{
	char line[96];
	int n;
	/* The flags as the program gave them: the C library's large-file flag is its own. */
	n = boardsim_open_text(line, sizeof line, file->f_flags & ~(O_LARGEFILE | O_CLOEXEC), 0);
	mutex_lock(&lock);
	trace_line(line, (size_t)n);
	mutex_unlock(&lock);
	return 0;
}

static int board_release(struct inode *inode, struct file *file)
{
	mutex_lock(&lock);
	trace_line(BOARDSIM_CLOSE_TEXT, sizeof BOARDSIM_CLOSE_TEXT - 1);
	mutex_unlock(&lock);
	return 0;
}

static long board_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	void __user *user_req = (void __user *)arg;
	struct board_request req;
	struct boardsim_fields f = {.code = cmd};
	unsigned char *bytes = NULL;
	char *line;
	size_t n;
	int err;

	if (boardsim_known(f.code) && !copy_from_user(&req, user_req, sizeof req)) {
		f.have_record = 1;
		f.data_null = req.data == 0;
		f.aux = req.aux;
		f.length = req.length;
		f.param = req.param;
		f.action = req.action;
		f.result = req.result;
	}
	line = kmalloc(BOARDSIM_TRACE_LINE_SIZE, GFP_KERNEL);
	bytes = kzalloc(BOARDSIM_STORAGE_SIZE, GFP_KERNEL);
	if (!line || !bytes) {
		kfree(line);
		kfree(bytes);
		return -ENOMEM;
	}
	mutex_lock(&lock);
	err = boardsim_check(&f, fail_codes, fail_count);
	/* A write's bytes are traced whatever its outcome, as far as they can be read. */
	if (boardsim_shows_bytes(&f) && f.length > 0 &&
	    copy_from_user(bytes, (void __user *)(uintptr_t)req.data, f.length) && !err)
		err = EFAULT;
	if (!err && f.code == BOARDSIM_REQ_WRITE_CAL) {
		memcpy(store, bytes, f.length);
		stored = f.length;
	} else if (!err && f.length > 0) {
		/* The stored record, then zero bytes. */
		memset(bytes, 0, f.length);
		memcpy(bytes, store, stored < f.length ? stored : f.length);
		if (copy_to_user((void __user *)(uintptr_t)req.data, bytes, f.length))
			err = EFAULT;
	}
	if (!err) {
		req.result = 0;
		if (copy_to_user(user_req, &req, sizeof req))
			err = EFAULT;
	}
	n = boardsim_request_text(line, BOARDSIM_TRACE_LINE_SIZE, &f, err,
				  boardsim_shows_bytes(&f) ? bytes : NULL);
	trace_line(line, n);
	mutex_unlock(&lock);
	kfree(line);
	kfree(bytes);
	return -err;
}

static const struct file_operations board_fops = {
	.owner = THIS_MODULE,
	.open = board_open,
	.release = board_release,
	.unlocked_ioctl = board_ioctl,
	.llseek = noop_llseek,
};

static struct miscdevice board_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = BOARDSIM_DEVICE_NAME,
	.fops = &board_fops,
};

static ssize_t store_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	unsigned char *copy = kmalloc(BOARDSIM_STORAGE_SIZE, GFP_KERNEL);
	ssize_t ret;
	int len;
	if (!copy)
		return -ENOMEM;
	mutex_lock(&lock);
	memcpy(copy, store, stored);
	len = stored;
	mutex_unlock(&lock);
	ret = simple_read_from_buffer(buf, count, pos, copy, len);
	kfree(copy);
	return ret;
}

/* One write replaces the whole record; an empty one leaves nothing stored. */
static ssize_t store_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	unsigned char *copy;
	if (count > BOARDSIM_STORAGE_SIZE)
		return -EFBIG;
	copy = memdup_user(buf, count);
	if (IS_ERR(copy))
		return PTR_ERR(copy);
	mutex_lock(&lock);
	memcpy(store, copy, count);
	stored = count;
	mutex_unlock(&lock);
	kfree(copy);
	return count;
}

static const struct proc_ops store_ops = {
	.proc_read = store_read,
	.proc_write = store_write,
	.proc_lseek = default_llseek,
};

static int __init board_init(void)
{
	int err;
	BUILD_BUG_ON(sizeof(struct board_request) != 24);
	BUILD_BUG_ON(_IOWR('B', 0, struct board_request) != BOARDSIM_REQ_WRITE_CAL);
	BUILD_BUG_ON(_IOWR('B', 1, struct board_request) != BOARDSIM_REQ_READ_DATA);
	trace_buf = kvmalloc(TRACE_SIZE, GFP_KERNEL);
	if (!trace_buf)
		return -ENOMEM;
	board_device.mode = mode;
	err = misc_register(&board_device);
	if (err) {
		kvfree(trace_buf);
		return err;
	}
	proc_dir = proc_mkdir(BOARDSIM_DEVICE_NAME, NULL);
	if (!proc_dir || !proc_create("trace", 0600, proc_dir, &trace_ops) ||
	    !proc_create("store", 0600, proc_dir, &store_ops)) {
		proc_remove(proc_dir);
		misc_deregister(&board_device);
		kvfree(trace_buf);
		return -ENOMEM;
	}
	return 0;
}

static void __exit board_exit(void)
{
	proc_remove(proc_dir);
	misc_deregister(&board_device);
	kvfree(trace_buf);
}

module_init(board_init);
module_exit(board_exit);
MODULE_DESCRIPTION("Simulated board device of the gateway");
MODULE_LICENSE("GPL");
