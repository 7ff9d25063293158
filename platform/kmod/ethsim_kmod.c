// SPDX-License-Identifier: GPL-2.0-only
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* ethsim.ko: the gateway's Ethernet switch driver, simulated inside the kernel of the system
 * target, as netdevsim simulates network devices. It creates the interfaces named by its ifaces
 * parameter beside the machine's real ones and answers, through the kernel's own paths, the MII
 * requests (ndo_eth_ioctl) and the driver's private requests (ndo_siocdevprivate) with the
 * behaviour of ethsim_model.h, the description it shares with the preloaded libethsim.so.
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

static DEFINE_MUTEX(ethsim_lock); /* everything below, the trace too */
static struct kmod_trace ethsim_trace;
static struct ethsim_model ethsim_model;
static struct ethsim_iface ethsim_iface_table[ETHSIM_MAX_IFACES];
static struct net_device *ethsim_devs[ETHSIM_MAX_IFACES];
static int ethsim_iface_count;
static struct ethsim_fail_rule ethsim_rules[ETHSIM_MAX_FAIL_RULES];
static int ethsim_rule_count;
static struct ethsim_fail_rule ethsim_new_rules[ETHSIM_MAX_FAIL_RULES];
static int ethsim_new_rule_count;
static struct proc_dir_entry *ethsim_proc_dir;

struct ethsim_priv {
	const struct ethsim_iface *ifc;
};

/* Calls take(item, length) for each item of list, items separated by runs of the seps. */
static int ethsim_each_item(const char *list, const char *seps,
			    int (*take)(const char *s, size_t len))
{
	const char *s = list;
	int err;

	for (;;) {
		size_t len;

		while (*s && strchr(seps, *s))
			++s;
		if (!*s)
			return 0;
		len = ethsim_span_until(s, strlen(s), seps);
		err = take(s, len);
		if (err)
			return err;
		s += len;
	}
}

/* One rule into the new set; the caller holds the lock. */
static int ethsim_take_rule(const char *s, size_t len)
{
	struct ethsim_fail_rule *rule;
	const char *bad = NULL;
	size_t bad_len = 0;

	lockdep_assert_held(&ethsim_lock);
	if (ethsim_new_rule_count == ETHSIM_MAX_FAIL_RULES) {
		pr_warn_ratelimited("ethsim: fail: more than %d rules\n",
				    ETHSIM_MAX_FAIL_RULES);
		return -EINVAL;
	}
	rule = &ethsim_new_rules[ethsim_new_rule_count];
	if (ethsim_parse_fail_rule(s, len, rule, &bad, &bad_len) !=
	    ETHSIM_RULE_OK) {
		pr_warn_ratelimited("ethsim: fail: rule \"%.*s\" is not REQUEST[@REG][#N]:ERRNO\n",
				    (int)len, s);
		return -EINVAL;
	}
	++ethsim_new_rule_count;
	return 0;
}

/* Replaces the rules, all or nothing; the caller holds the lock. */
static int ethsim_set_rules(const char *text)
{
	int err;

	ethsim_new_rule_count = 0;
	err = ethsim_each_item(text, ",\n", ethsim_take_rule);
	if (err)
		return err;
	memcpy(ethsim_rules, ethsim_new_rules, sizeof(ethsim_rules));
	ethsim_rule_count = ethsim_new_rule_count;
	return 0;
}

/* ---- the requests */

static bool ethsim_changes_driver(unsigned int number)
{
	return number == ETHSIM_SIOCVPORTENABLE ||
	       number == ETHSIM_SIOCVPORTDISABLE ||
	       number == ETHSIM_SIOCDRVCTLOP;
}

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

static int ethsim_answer(struct net_device *dev,
			 const struct ethsim_request *row, struct ifreq *ifr,
			 void __user *data)
{
	const struct ethsim_priv *priv = netdev_priv(dev);
	char line[ETHSIM_TRACE_LINE_SIZE];
	struct ethsim_call call = {};
	bool read;
	int err;

	mutex_lock(&ethsim_lock);
	read = ethsim_record_in(row, ifr, data, &call);
	err = -ethsim_forced_failure(ethsim_rules, ethsim_rule_count,
				     row->number,
				     row->record == ETHSIM_REC_MII ?
					     call.mii.reg_num : -1);
	/* Private requests that change the driver are the administrator's, as the MII write is. */
	if (!err && ethsim_changes_driver(row->number) &&
	    !capable(CAP_NET_ADMIN))
		err = -EPERM;
	if (!err)
		err = read ? row->answer(&ethsim_model, priv->ifc, &call) :
			     -EFAULT;
	/* After the change: a record that cannot be written back is EFAULT, the change stays. */
	if (!err)
		err = ethsim_record_out(row, ifr, data, &call);
	ethsim_trace_text(line, sizeof(line), row, dev->name, &call, read,
			  -err);
	kmod_trace_line(&ethsim_trace, line, strlen(line));
	mutex_unlock(&ethsim_lock);
	return err;
}

static int ethsim_eth_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	const struct ethsim_request *row =
		ethsim_find_request((unsigned int)cmd);

	if (!row || row->record != ETHSIM_REC_MII)
		return -EOPNOTSUPP;
	return ethsim_answer(dev, row, ifr, NULL);
}

static int ethsim_siocdevprivate(struct net_device *dev, struct ifreq *ifr,
				 void __user *data, int cmd)
{
	const struct ethsim_request *row =
		ethsim_find_request((unsigned int)cmd);

	if (!row || (row->record != ETHSIM_REC_NONE &&
		     row->record != ETHSIM_REC_WORD &&
		     row->record != ETHSIM_REC_DRVCTL))
		return -EOPNOTSUPP;
	return ethsim_answer(dev, row, ifr, data);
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
	char *line = kmalloc(ETHSIM_PHY_LINE_SIZE, GFP_KERNEL);
	int i;

	if (!line)
		return -ENOMEM;
	mutex_lock(&ethsim_lock);
	ethsim_state_counters(&ethsim_model, line, ETHSIM_PHY_LINE_SIZE);
	seq_puts(m, line);
	for (i = 0; i < ethsim_model.phy_count; ++i) {
		ethsim_state_phy(&ethsim_model.phys[i], line,
				 ETHSIM_PHY_LINE_SIZE);
		seq_puts(m, line);
	}
	mutex_unlock(&ethsim_lock);
	kfree(line);
	return 0;
}

static int ethsim_state_open(struct inode *inode, struct file *file)
{
	return single_open_size(file, ethsim_state_show, NULL,
				ETHSIM_MAX_PHYS * ETHSIM_PHY_LINE_SIZE + 128);
}

/* The text of one write, NUL-terminated, or an error pointer. */
static char *ethsim_written_text(const char __user *buf, size_t count)
{
	if (count >= ETHSIM_WRITE_SIZE)
		return ERR_PTR(-EFBIG);
	return memdup_user_nul(buf, count);
}

/* Every line is applied to a copy first: a bad line changes nothing. */
static ssize_t ethsim_state_write(struct file *file, const char __user *buf,
				  size_t count, loff_t *pos)
{
	char *text = ethsim_written_text(buf, count);
	struct ethsim_model *next;
	ssize_t ret = count;
	const char *s;

	if (IS_ERR(text))
		return PTR_ERR(text);
	next = kmalloc(sizeof(*next), GFP_KERNEL);
	if (!next) {
		ret = -ENOMEM;
		goto out_free_text;
	}
	mutex_lock(&ethsim_lock);
	*next = ethsim_model;
	for (s = text; *s;) {
		const size_t len = ethsim_span_until(s, strlen(s), "\n");

		if (!ethsim_state_line(next, s, len)) {
			pr_warn_ratelimited("ethsim: state: \"%.*s\" is not a state line\n",
					    (int)len, s);
			ret = -EINVAL;
			break;
		}
		s += len;
		if (*s)
			++s;
	}
	if (ret >= 0)
		ethsim_model = *next;
	mutex_unlock(&ethsim_lock);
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
	char *text = ethsim_written_text(buf, count);
	int err;

	if (IS_ERR(text))
		return PTR_ERR(text);
	mutex_lock(&ethsim_lock);
	err = ethsim_set_rules(text);
	mutex_unlock(&ethsim_lock);
	kfree(text);
	return err ? err : (ssize_t)count;
}

static const struct proc_ops ethsim_fail_ops = {
	.proc_write = ethsim_fail_write,
	.proc_lseek = noop_llseek,
};

/* ---- load and unload */

static int ethsim_take_iface(const char *s, size_t len)
{
	struct ethsim_iface *ifc;

	if (ethsim_iface_count == ETHSIM_MAX_IFACES) {
		pr_err("ethsim: ifaces: more than %d interfaces\n",
		       ETHSIM_MAX_IFACES);
		return -EINVAL;
	}
	ifc = &ethsim_iface_table[ethsim_iface_count];
	if (ethsim_parse_iface(s, len, ifc) != ETHSIM_IFACE_OK) {
		pr_err("ethsim: ifaces: entry \"%.*s\" is not name:ports:phy (a name of 1 to 15 characters, 0 to %d ports, a PHY address 0 to %d)\n",
		       (int)len, s, ETHSIM_MAX_PORTS, ETHSIM_MAX_PHY_ADDRESS);
		return -EINVAL;
	}
	if (ethsim_iface_named(ethsim_iface_table, ethsim_iface_count,
			       ifc->name)) {
		pr_err("ethsim: ifaces: interface \"%s\" is named twice\n",
		       ifc->name);
		return -EINVAL;
	}
	++ethsim_iface_count;
	return 0;
}

static void ethsim_remove_devices(void)
{
	int i;

	for (i = ethsim_iface_count - 1; i >= 0; --i) {
		if (ethsim_devs[i]) {
			unregister_netdev(ethsim_devs[i]);
			free_netdev(ethsim_devs[i]);
			ethsim_devs[i] = NULL;
		}
	}
}

static int ethsim_add_device(struct ethsim_iface *ifc, int i)
{
	struct ethsim_priv *priv;
	struct net_device *dev;
	int err;

	dev = alloc_netdev(sizeof(*priv), ifc->name, NET_NAME_USER,
			   ether_setup);
	if (!dev)
		return -ENOMEM;
	priv = netdev_priv(dev);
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
	ethsim_devs[i] = dev;
	return 0;
}

static int __init ethsim_init(void)
{
	int err;
	int i;

	ethsim_model_init(&ethsim_model);
	err = ethsim_each_item(ethsim_ifaces, ", ", ethsim_take_iface);
	if (err)
		return err;
	mutex_lock(&ethsim_lock);
	err = ethsim_set_rules(ethsim_fail);
	mutex_unlock(&ethsim_lock);
	if (err)
		return err;
	err = kmod_trace_init(&ethsim_trace, &ethsim_lock);
	if (err)
		return err;
	for (i = 0; i < ethsim_iface_count; ++i)
		ethsim_add_iface_phys(&ethsim_model, &ethsim_iface_table[i]);
	for (i = 0; i < ethsim_iface_count; ++i) {
		err = ethsim_add_device(&ethsim_iface_table[i], i);
		if (err)
			goto err_remove_devices;
	}
	ethsim_proc_dir = proc_mkdir("ethsim", NULL);
	if (!ethsim_proc_dir) {
		err = -ENOMEM;
		goto err_remove_devices;
	}
	if (!proc_create("state", 0600, ethsim_proc_dir, &ethsim_state_ops) ||
	    !proc_create("fail", 0200, ethsim_proc_dir, &ethsim_fail_ops) ||
	    !proc_create_data("trace", 0600, ethsim_proc_dir, &kmod_trace_ops,
			      &ethsim_trace)) {
		err = -ENOMEM;
		goto err_remove_proc;
	}
	return 0;

err_remove_proc:
	proc_remove(ethsim_proc_dir);
err_remove_devices:
	ethsim_remove_devices();
	kmod_trace_free(&ethsim_trace);
	return err;
}

static void __exit ethsim_exit(void)
{
	proc_remove(ethsim_proc_dir);
	ethsim_remove_devices();
	kmod_trace_free(&ethsim_trace);
}

module_init(ethsim_init);
module_exit(ethsim_exit);
MODULE_DESCRIPTION("Simulated Ethernet switch driver of the gateway");
MODULE_LICENSE("GPL");
