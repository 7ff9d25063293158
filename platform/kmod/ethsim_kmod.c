// SPDX-License-Identifier: GPL-2.0-only
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* ethsim.ko: the gateway's Ethernet switch driver, simulated inside the kernel of the system
 * target, as netdevsim simulates network devices. It creates the interfaces named by its ifaces
 * parameter beside the machine's real ones and answers, through the kernel's own paths, the MII
 * requests (ndo_eth_ioctl) and the driver's private requests (ndo_siocdevprivate) with the
 * behaviour of ethsim_model.h, the model it is built from with the preloaded libethsim.so.
 *
 * A private request whose record cannot be written back to the caller (a read-only page) fails
 * with EFAULT after what it asked for was done, as the kernel's drivers do: a DMA channel count
 * set through the driver control record stays set.
 *
 * Test controls, the counterpart of the preloaded library's settings, in /proc/ethsim/ (the
 * gateway's kernel has no debugfs; only the administrator may use them):
 *   state  read: the state lines (counters, one line per PHY); write: state lines to apply
 *   fail   write: failure rules, REQUEST[@REG][#N]:ERRNO separated by commas (empty: none)
 *   trace  read: one line per request since the last clear; write: clears
 */
#include <linux/capability.h>
#include <linux/etherdevice.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/netdevice.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "ethsim_model.h"
#include "kmod_trace.h"
#include "sim_words.h"

/* The machine's own eth0 is a real interface: the simulated ones sit beside it. */
static char *ethsim_ifaces = "eth1:4:0x10,qelsw:4:0x10";
module_param_named(ifaces, ethsim_ifaces, charp, 0444);
MODULE_PARM_DESC(ifaces,
		 "interfaces played: name:ports:phy entries separated by commas (at most 16)");

static char *ethsim_fail = "";
module_param_named(fail, ethsim_fail, charp, 0444);
MODULE_PARM_DESC(fail,
		 "failure rules at load: REQUEST[@REG][#N]:ERRNO separated by commas (/proc/ethsim/fail later)");

/* The longest text one write to state or fail takes. */
#define ETHSIM_WRITE_SIZE 8192

/* The driver: its interfaces and the one management bus of PHYs behind them. */
struct ethsim_dev {
	struct mutex lock; /* the fields below, the trace too */
	struct kmod_trace trace;
	struct ethsim_model model;
	struct ethsim_rules rules;
	struct ethsim_iface ifaces[ETHSIM_MAX_IFACES];
	struct net_device *netdevs[ETHSIM_MAX_IFACES];
	int iface_count;
	struct proc_dir_entry *proc_dir;
};

/* The one driver, for the module's exit. */
static struct ethsim_dev *ethsim_the_dev;

struct ethsim_priv {
	struct ethsim_dev *sim;
	const struct ethsim_iface *ifc;
};

/* One rule into the set at ctx. */
static int ethsim_take_rule(void *ctx, const char *s, size_t len)
{
	struct ethsim_rules *rules = ctx;
	const char *bad = NULL;
	size_t bad_len = 0;

	if (rules->count == ETHSIM_MAX_FAIL_RULES) {
		pr_warn_ratelimited("ethsim: fail: more than %d rules\n",
				    ETHSIM_MAX_FAIL_RULES);
		return -EINVAL;
	}
	if (ethsim_parse_fail_rule(s, len, &rules->rule[rules->count], &bad,
				   &bad_len) != ETHSIM_RULE_OK) {
		pr_warn_ratelimited("ethsim: fail: rule \"%.*s\" is not REQUEST[@REG][#N]:ERRNO\n",
				    (int)len, s);
		return -EINVAL;
	}
	++rules->count;
	return 0;
}

/* Replaces the rules, all or nothing. */
static int ethsim_set_rules(struct ethsim_dev *sim, const char *text)
{
	struct ethsim_rules next = {};
	int err = sim_each_item(text, ",\n", ethsim_take_rule, &next);

	if (err)
		return err;
	mutex_lock(&sim->lock);
	sim->rules = next;
	mutex_unlock(&sim->lock);
	return 0;
}

/* ---- the requests */

/* The record of a request, from the caller: false when it cannot be read. */
static bool ethsim_record_in(const struct ethsim_request *row,
			     struct ifreq *ifr, void __user *data,
			     struct ethsim_call *call)
{
	switch (row->record) {
	case ETHSIM_REC_MII:
		memcpy(&call->mii, if_mii(ifr), sizeof(call->mii));
		return true;
	case ETHSIM_REC_WORD:
		return data;
	case ETHSIM_REC_DRVCTL:
		return data && !copy_from_user(&call->ctl, data,
					       sizeof(call->ctl));
	default:
		return true;
	}
}

/* The answer, back to the caller: 0, or -EFAULT when it cannot be written. */
static int ethsim_record_out(const struct ethsim_request *row,
			     struct ifreq *ifr, void __user *data,
			     const struct ethsim_call *call)
{
	switch (row->record) {
	case ETHSIM_REC_MII:
		memcpy(if_mii(ifr), &call->mii, sizeof(call->mii));
		return 0;
	case ETHSIM_REC_WORD:
		return copy_to_user(data, &call->word, sizeof(call->word)) ?
			       -EFAULT : 0;
	case ETHSIM_REC_DRVCTL:
		return copy_to_user(data, &call->ctl, sizeof(call->ctl)) ?
			       -EFAULT : 0;
	default:
		return 0;
	}
}

/* The request, if the entry point of path answers it. */
static const struct ethsim_request *ethsim_row(int cmd, enum ethsim_path path)
{
	const struct ethsim_request *row =
		ethsim_find_request((unsigned int)cmd);

	return row && row->path == path ? row : NULL;
}

static int ethsim_answer(struct net_device *dev,
			 const struct ethsim_request *row, struct ifreq *ifr,
			 void __user *data)
{
	const struct ethsim_priv *priv = netdev_priv(dev);
	struct ethsim_dev *sim = priv->sim;
	char line[ETHSIM_TRACE_LINE_SIZE];
	struct ethsim_call call = {};
	bool read;
	int err;

	mutex_lock(&sim->lock);
	read = ethsim_record_in(row, ifr, data, &call);
	err = -ethsim_forced_failure(&sim->rules, row->number,
				     row->record == ETHSIM_REC_MII ?
					     call.mii.reg_num : -1);
	if (!err && row->admin && !capable(CAP_NET_ADMIN))
		err = -EPERM;
	if (!err)
		err = read ? row->answer(&sim->model, priv->ifc, &call) :
			     -EFAULT;
	/* After the change: a record that cannot be written back is EFAULT, the change stays. */
	if (!err)
		err = ethsim_record_out(row, ifr, data, &call);
	ethsim_trace_text(line, sizeof(line), row, dev->name, &call, read,
			  -err);
	kmod_trace_line(&sim->trace, line, strlen(line));
	mutex_unlock(&sim->lock);
	return err;
}

static int ethsim_eth_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	const struct ethsim_request *row = ethsim_row(cmd, ETHSIM_PATH_MII);

	return row ? ethsim_answer(dev, row, ifr, NULL) : -EOPNOTSUPP;
}

static int ethsim_siocdevprivate(struct net_device *dev, struct ifreq *ifr,
				 void __user *data, int cmd)
{
	const struct ethsim_request *row = ethsim_row(cmd, ETHSIM_PATH_PRIVATE);

	return row ? ethsim_answer(dev, row, ifr, data) : -EOPNOTSUPP;
}

/* Nothing is behind the ports: whatever is sent is dropped and counted. */
static netdev_tx_t ethsim_start_xmit(struct sk_buff *skb,
				     struct net_device *dev)
{
	dev->stats.tx_dropped++;
	dev_kfree_skb(skb);
	return NETDEV_TX_OK;
}

static const struct net_device_ops ethsim_ops = {
	.ndo_start_xmit = ethsim_start_xmit,
	.ndo_eth_ioctl = ethsim_eth_ioctl,
	.ndo_siocdevprivate = ethsim_siocdevprivate,
	.ndo_set_mac_address = eth_mac_addr,
	.ndo_validate_addr = eth_validate_addr,
};

/* ---- /proc/ethsim */

static int ethsim_state_show(struct seq_file *m, void *unused)
{
	struct ethsim_dev *sim = m->private;
	char *line = kmalloc(ETHSIM_PHY_LINE_SIZE, GFP_KERNEL);
	int i;

	if (!line)
		return -ENOMEM;
	mutex_lock(&sim->lock);
	ethsim_state_counters(&sim->model, line, ETHSIM_PHY_LINE_SIZE);
	seq_puts(m, line);
	for (i = 0; i < sim->model.phy_count; ++i) {
		ethsim_state_phy(&sim->model.phys[i], line,
				 ETHSIM_PHY_LINE_SIZE);
		seq_puts(m, line);
	}
	mutex_unlock(&sim->lock);
	kfree(line);
	return 0;
}

static int ethsim_state_open(struct inode *inode, struct file *file)
{
	return single_open_size(file, ethsim_state_show, pde_data(inode),
				ETHSIM_MAX_PHYS * ETHSIM_PHY_LINE_SIZE + 128);
}

/* The text of one write, NUL-terminated, or an error pointer. */
static char *ethsim_written_text(const char __user *buf, size_t count)
{
	if (count >= ETHSIM_WRITE_SIZE)
		return ERR_PTR(-EFBIG);
	return memdup_user_nul(buf, count);
}

/* Each line of text applied to next in turn: 0, or -EINVAL at the first that is no state line. */
static int ethsim_state_lines(struct ethsim_model *next, const char *text)
{
	const char *s = text;

	while (*s) {
		const size_t len = sim_span_until(s, strlen(s), "\n");

		if (!ethsim_state_line(next, s, len)) {
			pr_warn_ratelimited("ethsim: state: \"%.*s\" is not a state line\n",
					    (int)len, s);
			return -EINVAL;
		}
		s += len;
		if (*s)
			++s;
	}
	return 0;
}

/* Every line is applied to a copy first: a bad line changes nothing. */
static ssize_t ethsim_state_write(struct file *file, const char __user *buf,
				  size_t count, loff_t *pos)
{
	struct ethsim_dev *sim = pde_data(file_inode(file));
	char *text = ethsim_written_text(buf, count);
	struct ethsim_model *next;
	ssize_t ret;

	if (IS_ERR(text))
		return PTR_ERR(text);
	next = kmalloc(sizeof(*next), GFP_KERNEL);
	if (!next) {
		ret = -ENOMEM;
		goto out_free_text;
	}
	mutex_lock(&sim->lock);
	*next = sim->model;
	ret = ethsim_state_lines(next, text);
	if (!ret) {
		sim->model = *next;
		ret = count;
	}
	mutex_unlock(&sim->lock);
	kfree(next);
out_free_text:
	kfree(text);
	return ret;
}

static const struct proc_ops ethsim_state_ops = {
	.proc_open = ethsim_state_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
	.proc_write = ethsim_state_write,
};

static ssize_t ethsim_fail_write(struct file *file, const char __user *buf,
				 size_t count, loff_t *pos)
{
	struct ethsim_dev *sim = pde_data(file_inode(file));
	char *text = ethsim_written_text(buf, count);
	int err;

	if (IS_ERR(text))
		return PTR_ERR(text);
	err = ethsim_set_rules(sim, text);
	kfree(text);
	return err ? err : (ssize_t)count;
}

static const struct proc_ops ethsim_fail_ops = {
	.proc_write = ethsim_fail_write,
	.proc_lseek = noop_llseek,
};

/* ---- load and unload */

/* One entry of the ifaces parameter into the driver at ctx. */
static int ethsim_take_iface(void *ctx, const char *s, size_t len)
{
	struct ethsim_dev *sim = ctx;
	struct ethsim_iface *ifc;

	if (sim->iface_count == ETHSIM_MAX_IFACES) {
		pr_err("ethsim: ifaces: more than %d interfaces\n",
		       ETHSIM_MAX_IFACES);
		return -EINVAL;
	}
	ifc = &sim->ifaces[sim->iface_count];
	if (ethsim_parse_iface(s, len, ifc) != ETHSIM_IFACE_OK) {
		pr_err("ethsim: ifaces: entry \"%.*s\" is not name:ports:phy (a name of 1 to 15 characters, 0 to %d ports, a PHY address 0 to %d)\n",
		       (int)len, s, ETHSIM_MAX_PORTS, ETHSIM_MAX_PHY_ADDRESS);
		return -EINVAL;
	}
	if (ethsim_iface_named(sim->ifaces, sim->iface_count, ifc->name)) {
		pr_err("ethsim: ifaces: interface \"%s\" is named twice\n",
		       ifc->name);
		return -EINVAL;
	}
	++sim->iface_count;
	return 0;
}

static void ethsim_remove_devices(struct ethsim_dev *sim)
{
	int i;

	for (i = sim->iface_count - 1; i >= 0; --i) {
		if (sim->netdevs[i]) {
			unregister_netdev(sim->netdevs[i]);
			free_netdev(sim->netdevs[i]);
			sim->netdevs[i] = NULL;
		}
	}
}

static int ethsim_add_device(struct ethsim_dev *sim, int i)
{
	struct ethsim_iface *ifc = &sim->ifaces[i];
	struct ethsim_priv *priv;
	struct net_device *dev;
	int err;

	dev = alloc_netdev(sizeof(*priv), ifc->name, NET_NAME_USER,
			   ether_setup);
	if (!dev)
		return -ENOMEM;
	priv = netdev_priv(dev);
	priv->sim = sim;
	priv->ifc = ifc;
	dev->netdev_ops = &ethsim_ops;
	eth_hw_addr_random(dev);
	err = register_netdev(dev);
	if (err) {
		pr_err("ethsim: %s: cannot register the interface: error %d\n",
		       ifc->name, err);
		free_netdev(dev);
		return err;
	}
	ifc->index = dev->ifindex;
	sim->netdevs[i] = dev;
	return 0;
}

/* The /proc/ethsim files; the caller removes the folder when one is missing. */
static int ethsim_add_proc(struct ethsim_dev *sim)
{
	sim->proc_dir = proc_mkdir("ethsim", NULL);
	if (!sim->proc_dir)
		return -ENOMEM;
	if (!proc_create_data("state", 0600, sim->proc_dir, &ethsim_state_ops,
			      sim) ||
	    !proc_create_data("fail", 0200, sim->proc_dir, &ethsim_fail_ops,
			      sim) ||
	    !proc_create_data("trace", 0600, sim->proc_dir, &kmod_trace_ops,
			      &sim->trace))
		return -ENOMEM;
	return 0;
}

static int __init ethsim_init(void)
{
	struct ethsim_dev *sim;
	int err;
	int i;

	sim = kzalloc(sizeof(*sim), GFP_KERNEL);
	if (!sim)
		return -ENOMEM;
	mutex_init(&sim->lock);
	ethsim_model_init(&sim->model);
	err = sim_each_item(ethsim_ifaces, ", ", ethsim_take_iface, sim);
	if (err)
		goto err_free_sim;
	err = ethsim_set_rules(sim, ethsim_fail);
	if (err)
		goto err_free_sim;
	err = kmod_trace_init(&sim->trace, &sim->lock);
	if (err)
		goto err_free_sim;
	for (i = 0; i < sim->iface_count; ++i)
		ethsim_add_iface_phys(&sim->model, &sim->ifaces[i]);
	for (i = 0; i < sim->iface_count; ++i) {
		err = ethsim_add_device(sim, i);
		if (err)
			goto err_remove_devices;
	}
	err = ethsim_add_proc(sim);
	if (err)
		goto err_remove_proc;
	ethsim_the_dev = sim;
	return 0;

err_remove_proc:
	proc_remove(sim->proc_dir);
err_remove_devices:
	ethsim_remove_devices(sim);
	kmod_trace_free(&sim->trace);
err_free_sim:
	mutex_destroy(&sim->lock);
	kfree(sim);
	return err;
}

static void __exit ethsim_exit(void)
{
	struct ethsim_dev *sim = ethsim_the_dev;

	proc_remove(sim->proc_dir);
	ethsim_remove_devices(sim);
	kmod_trace_free(&sim->trace);
	mutex_destroy(&sim->lock);
	kfree(sim);
}

module_init(ethsim_init);
module_exit(ethsim_exit);
MODULE_DESCRIPTION("Simulated Ethernet switch driver of the gateway");
MODULE_LICENSE("GPL");
