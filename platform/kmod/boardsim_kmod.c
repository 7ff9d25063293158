// SPDX-License-Identifier: GPL-2.0-only
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* vornboard.ko: the gateway's board device, simulated inside the kernel of the system target: the
 * misc device /dev/vornboard with its two requests, answered with the behaviour of
 * boardsim_model.h, the model it is built from with the preloaded libboardsim.so. The stored
 * calibration record lives in kernel memory for as long as the module is loaded.
 *
 * A request whose record cannot be written back to the caller (a read-only page) fails with
 * EFAULT after what it asked for was done, as the kernel's drivers do: a write request has then
 * stored its bytes.
 *
 * Parameters: fail (request codes that fail with EIO, writable at run time in
 * /sys/module/vornboard/parameters/fail), mode (the device node's permission bits, 0 to 0777, at
 * load). /proc/vornboard/ (the administrator's): trace, one line per open, request and close (a
 * write clears it); store, the stored record (a write of at most 2048 bytes replaces it).
 */
#include <linux/fs.h>
#include <linux/kstrtox.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/proc_fs.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "boardsim_model.h"
#include "kmod_trace.h"

/* The record as the 32-bit board's programs pass it: 24 bytes, in the machine's byte order. */
struct vornboard_request {
	u32 data;
	u32 aux;
	s32 length;
	s32 param;
	s32 action;
	s32 result;
};

/* The longest text the fail parameter takes. */
#define VORNBOARD_FAIL_TEXT_SIZE 256

/* The board device: its stored record, its failure codes, its trace and its files. */
struct vornboard_dev {
	struct mutex lock; /* the fields below, the trace too */
	struct kmod_trace trace;
	unsigned char store[BOARDSIM_STORAGE_SIZE];
	int stored;
	u32 fail_codes[BOARDSIM_MAX_FAIL_CODES];
	int fail_count;
	struct proc_dir_entry *proc_dir;
	struct miscdevice misc;
};

static const struct file_operations vornboard_fops;

/* The one board: its fail parameter is taken at load, before the module's init runs. */
static struct vornboard_dev vornboard = {
	.lock = __MUTEX_INITIALIZER(vornboard.lock),
	.misc = {
		.minor = MISC_DYNAMIC_MINOR,
		.name = BOARD_DEVICE_NAME,
		.fops = &vornboard_fops,
	},
};

/* Permission bits only: a file type or a set-id bit would make another kind of node. */
static ushort vornboard_mode = 0600;

static int vornboard_mode_set(const char *val, const struct kernel_param *kp)
{
	unsigned int v;

	if (kstrtouint(val, 0, &v) || v > 0777) {
		pr_warn("vornboard: mode: \"%.32s\" is not a mode from 0 to 0777\n",
			val);
		return -EINVAL;
	}
	*(ushort *)kp->arg = (ushort)v;
	return 0;
}

static const struct kernel_param_ops vornboard_mode_ops = {
	.set = vornboard_mode_set,
	.get = param_get_ushort,
};

module_param_cb(mode, &vornboard_mode_ops, &vornboard_mode, 0444);
MODULE_PARM_DESC(mode,
		 "permission bits of the device node, 0 to 0777 (default 0600: the administrator's)");

static int vornboard_fail_set(const char *val, const struct kernel_param *kp)
{
	struct vornboard_dev *board = kp->arg;
	u32 codes[BOARDSIM_MAX_FAIL_CODES];
	char text[VORNBOARD_FAIL_TEXT_SIZE];
	size_t len = strlen(val);
	const char *bad = NULL;
	size_t bad_len = 0;
	int count = 0;

	if (len >= sizeof(text)) {
		pr_warn_ratelimited("vornboard: fail: longer than %zu characters\n",
				    sizeof(text) - 1);
		return -EINVAL;
	}
	memcpy(text, val, len + 1);
	if (len && text[len - 1] == '\n')
		text[len - 1] = '\0';
	switch (boardsim_parse_codes(text, codes, &count, &bad, &bad_len)) {
	case BOARDSIM_CODES_OK:
		break;
	case BOARDSIM_CODES_BAD:
		pr_warn_ratelimited("vornboard: fail: \"%.*s\" is not a request code\n",
				    (int)bad_len, bad);
		return -EINVAL;
	case BOARDSIM_CODES_TWICE:
		pr_warn_ratelimited("vornboard: fail: \"%.*s\" is named twice\n",
				    (int)bad_len, bad);
		return -EINVAL;
	default:
		pr_warn_ratelimited("vornboard: fail: more than %d request codes\n",
				    BOARDSIM_MAX_FAIL_CODES);
		return -EINVAL;
	}
	mutex_lock(&board->lock);
	memcpy(board->fail_codes, codes, sizeof(codes));
	board->fail_count = count;
	mutex_unlock(&board->lock);
	return 0;
}

static int vornboard_fail_get(char *buffer, const struct kernel_param *kp)
{
	struct vornboard_dev *board = kp->arg;
	int n = 0;
	int i;

	mutex_lock(&board->lock);
	for (i = 0; i < board->fail_count; ++i)
		n += scnprintf(buffer + n, PAGE_SIZE - n, "%s0x%08x",
			       i ? "," : "", board->fail_codes[i]);
	mutex_unlock(&board->lock);
	n += scnprintf(buffer + n, PAGE_SIZE - n, "\n");
	return n;
}

static const struct kernel_param_ops vornboard_fail_ops = {
	.set = vornboard_fail_set,
	.get = vornboard_fail_get,
};

module_param_cb(fail, &vornboard_fail_ops, &vornboard, 0644);
MODULE_PARM_DESC(fail,
		 "request codes in C notation, comma-separated (at most 16), that fail with EIO");

/* The board behind an open device file (the misc core sets private_data to its device). */
static struct vornboard_dev *vornboard_of(struct file *file)
{
	return container_of(file->private_data, struct vornboard_dev, misc);
}

static int vornboard_open(struct inode *inode, struct file *file)
{
	struct vornboard_dev *board = vornboard_of(file);
	char line[96];
	int n;

	/* The flags as the program gave them: the C library's large-file flag is its own. */
	n = boardsim_open_text(line, sizeof(line),
			       file->f_flags & ~(O_LARGEFILE | O_CLOEXEC), 0);
	mutex_lock(&board->lock);
	kmod_trace_line(&board->trace, line, (size_t)n);
	mutex_unlock(&board->lock);
	return 0;
}

static int vornboard_release(struct inode *inode, struct file *file)
{
	struct vornboard_dev *board = vornboard_of(file);

	mutex_lock(&board->lock);
	kmod_trace_line(&board->trace, BOARDSIM_CLOSE_TEXT,
			sizeof(BOARDSIM_CLOSE_TEXT) - 1);
	mutex_unlock(&board->lock);
	return 0;
}

/* The request's fields from the caller's record, when it can be read. */
static void vornboard_fields(struct boardsim_fields *f,
			     struct vornboard_request *req,
			     const void __user *user_req)
{
	if (!boardsim_known(f->code) ||
	    copy_from_user(req, user_req, sizeof(*req)))
		return;
	f->have_record = 1;
	f->data_null = req->data == 0;
	f->aux = req->aux;
	f->length = req->length;
	f->param = req->param;
	f->action = req->action;
	f->result = req->result;
}

/* A checked request, with the board's lock held: the write's bytes (already in bytes) stored, or
 * the stored record, then zero bytes, copied out to data. 0 or -EFAULT.
 */
static int vornboard_move(struct vornboard_dev *board,
			  const struct boardsim_fields *f, void __user *data,
			  unsigned char *bytes)
{
	if (f->code == BOARD_REQ_WRITE_CAL) {
		memcpy(board->store, bytes, f->length);
		board->stored = f->length;
		return 0;
	}
	if (f->length == 0)
		return 0;
	memset(bytes, 0, f->length);
	memcpy(bytes, board->store, min(board->stored, f->length));
	return copy_to_user(data, bytes, f->length) ? -EFAULT : 0;
}

static long vornboard_ioctl(struct file *file, unsigned int cmd,
			    unsigned long arg)
{
	struct vornboard_dev *board = vornboard_of(file);
	void __user *user_req = (void __user *)arg;
	struct vornboard_request req = {};
	struct boardsim_fields f = { .code = cmd };
	void __user *data;
	unsigned char *bytes;
	char *line;
	size_t n;
	int err;

	vornboard_fields(&f, &req, user_req);
	data = (void __user *)(uintptr_t)req.data;
	line = kmalloc(BOARDSIM_TRACE_LINE_SIZE, GFP_KERNEL);
	if (!line)
		return -ENOMEM;
	bytes = kzalloc(BOARDSIM_STORAGE_SIZE, GFP_KERNEL);
	if (!bytes) {
		err = -ENOMEM;
		goto out_free_line;
	}
	mutex_lock(&board->lock);
	err = boardsim_check(&f, board->fail_codes, board->fail_count);
	/* A write's bytes are traced whatever its outcome, as far as they can be read. */
	if (boardsim_shows_bytes(&f) && f.length > 0 &&
	    copy_from_user(bytes, data, f.length) && !err)
		err = -EFAULT;
	if (!err)
		err = vornboard_move(board, &f, data, bytes);
	/* After the change: a record that cannot be written back is EFAULT, the change stays. */
	if (!err) {
		req.result = 0;
		if (copy_to_user(user_req, &req, sizeof(req)))
			err = -EFAULT;
	}
	n = boardsim_request_text(line, BOARDSIM_TRACE_LINE_SIZE, &f, -err,
				  boardsim_shows_bytes(&f) ? bytes : NULL);
	kmod_trace_line(&board->trace, line, n);
	mutex_unlock(&board->lock);
	kfree(bytes);
out_free_line:
	kfree(line);
	return err;
}

static const struct file_operations vornboard_fops = {
	.owner = THIS_MODULE,
	.open = vornboard_open,
	.release = vornboard_release,
	.unlocked_ioctl = vornboard_ioctl,
	.llseek = noop_llseek,
};

static ssize_t vornboard_store_read(struct file *file, char __user *buf,
				    size_t count, loff_t *pos)
{
	struct vornboard_dev *board = pde_data(file_inode(file));
	unsigned char *copy = kmalloc(BOARDSIM_STORAGE_SIZE, GFP_KERNEL);
	ssize_t ret;
	int len;

	if (!copy)
		return -ENOMEM;
	mutex_lock(&board->lock);
	memcpy(copy, board->store, board->stored);
	len = board->stored;
	mutex_unlock(&board->lock);
	ret = simple_read_from_buffer(buf, count, pos, copy, len);
	kfree(copy);
	return ret;
}

/* One write replaces the whole record; an empty one leaves nothing stored. */
static ssize_t vornboard_store_write(struct file *file, const char __user *buf,
				     size_t count, loff_t *pos)
{
	struct vornboard_dev *board = pde_data(file_inode(file));
	unsigned char *copy;

	if (count > BOARDSIM_STORAGE_SIZE)
		return -EFBIG;
	copy = memdup_user(buf, count);
	if (IS_ERR(copy))
		return PTR_ERR(copy);
	mutex_lock(&board->lock);
	memcpy(board->store, copy, count);
	board->stored = count;
	mutex_unlock(&board->lock);
	kfree(copy);
	return count;
}

static const struct proc_ops vornboard_store_ops = {
	.proc_read = vornboard_store_read,
	.proc_write = vornboard_store_write,
	.proc_lseek = default_llseek,
};

static int __init vornboard_init(void)
{
	struct vornboard_dev *board = &vornboard;
	int err;

	BUILD_BUG_ON(sizeof(struct vornboard_request) != 24);
	BUILD_BUG_ON(_IOWR('B', 0, struct vornboard_request) !=
		     BOARD_REQ_WRITE_CAL);
	BUILD_BUG_ON(_IOWR('B', 1, struct vornboard_request) !=
		     BOARD_REQ_READ_DATA);
	err = kmod_trace_init(&board->trace, &board->lock);
	if (err)
		return err;
	board->proc_dir = proc_mkdir(BOARD_DEVICE_NAME, NULL);
	if (!board->proc_dir) {
		err = -ENOMEM;
		goto err_free_trace;
	}
	if (!proc_create_data("trace", 0600, board->proc_dir,
			      &kmod_trace_ops, &board->trace) ||
	    !proc_create_data("store", 0600, board->proc_dir,
			      &vornboard_store_ops, board)) {
		err = -ENOMEM;
		goto err_remove_proc;
	}
	board->misc.mode = vornboard_mode;
	err = misc_register(&board->misc);
	if (err)
		goto err_remove_proc;
	return 0;

err_remove_proc:
	proc_remove(board->proc_dir);
err_free_trace:
	kmod_trace_free(&board->trace);
	return err;
}

static void __exit vornboard_exit(void)
{
	misc_deregister(&vornboard.misc);
	proc_remove(vornboard.proc_dir);
	kmod_trace_free(&vornboard.trace);
}

module_init(vornboard_init);
module_exit(vornboard_exit);
MODULE_DESCRIPTION("Simulated board device of the gateway");
MODULE_LICENSE("GPL");
