// SPDX-License-Identifier: GPL-2.0-only
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* ethsim.ko: the gateway's Ethernet switch driver, simulated inside the kernel of the system
 * target, as netdevsim simulates network devices. It creates the interfaces named by its ifaces
 * parameter beside the machine's real ones and answers, through the kernel's own paths, the MII
 * requests (ndo_eth_ioctl) and the driver's private requests (ndo_siocdevprivate) with the
 * behaviour of ethsim_model.h, the description it shares with the preloaded libethsim.so.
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

/* The machine's own eth0 is a real interface: the simulated ones sit beside it. */
static char *ifaces = "eth1:4:0x10,qelsw:4:0x10";
module_param(ifaces, charp, 0444);
MODULE_PARM_DESC(ifaces, "interfaces played: name:ports:phy entries separated by commas (at most 16)");

static char *fail = "";
module_param(fail, charp, 0444);
MODULE_PARM_DESC(fail, "failure rules at load: REQUEST[@REG][#N]:ERRNO separated by commas (/proc/ethsim/fail later)");

/* The longest text one write to state or fail takes. */
#define WRITE_SIZE 8192

static DEFINE_MUTEX(lock); /* everything below, the trace too */
#include "kmod_trace.h"
static struct ethsim_model model;
static struct ethsim_iface iface_table[ETHSIM_MAX_IFACES];
static struct net_device *devs[ETHSIM_MAX_IFACES];
static int iface_count;
static struct ethsim_fail_rule rules[ETHSIM_MAX_FAIL_RULES];
static int rule_count;
static struct proc_dir_entry *proc_dir;

struct ethsim_priv {
	const struct ethsim_iface *ifc;
};

/* Calls take(item, length) for each item of list, items separated by runs of the seps. */
static int each_item(const char *list, const char *seps, int (*take)(const char *s, size_t len))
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

static struct ethsim_fail_rule new_rules[ETHSIM_MAX_FAIL_RULES];
static int new_rule_count;

static int take_rule(const char *s, size_t len)
{
	const char *bad = NULL;
	size_t bad_len = 0;
	if (new_rule_count == ETHSIM_MAX_FAIL_RULES) {
		pr_warn("ethsim: fail: more than %d rules\n", ETHSIM_MAX_FAIL_RULES);
		return -EINVAL;
	}
	if (ethsim_parse_fail_rule(s, len, &new_rules[new_rule_count], &bad, &bad_len) != ETHSIM_RULE_OK) {
		pr_warn("ethsim: fail: rule \"%.*s\" is not REQUEST[@REG][#N]:ERRNO\n", (int)len, s);
		return -EINVAL;
	}
	++new_rule_count;
	return 0;
}

/* Replaces the rules, all or nothing; the caller holds the lock. */
static int set_rules(const char *text)
{
	int err;
	new_rule_count = 0;
	err = each_item(text, ",\n", take_rule);
	if (err)
		return err;
	memcpy(rules, new_rules, sizeof rules);
	rule_count = new_rule_count;
	return 0;
}

/* ---- the requests ------------------------------------------------------------------------------ */

static int answer(struct net_device *dev, const struct ethsim_request *row, struct ifreq *ifr, void __user *data)
{
	const struct ethsim_priv *priv = netdev_priv(dev);
	struct ethsim_call call;
	char line[ETHSIM_TRACE_LINE_SIZE];
	int read = 1;
	int err;

	memset(&call, 0, sizeof call);
	mutex_lock(&lock);
	switch (row->record) {
	case ETHSIM_REC_MII:
		memcpy(&call.mii, if_mii(ifr), sizeof call.mii);
		break;
	case ETHSIM_REC_WORD:
		read = data != NULL;
		break;
	case ETHSIM_REC_DRVCTL:
		read = data && !copy_from_user(&call.ctl, data, sizeof call.ctl);
		break;
	default:
		break;
	}
	err = ethsim_forced_failure(rules, rule_count, row->number,
				    row->record == ETHSIM_REC_MII ? call.mii.reg_num : -1);
	/* Private requests that change the driver are the administrator's, as the MII write is. */
	if (!err && (row->number == ETHSIM_SIOCVPORTENABLE || row->number == ETHSIM_SIOCVPORTDISABLE ||
		     row->number == ETHSIM_SIOCDRVCTLOP) && !capable(CAP_NET_ADMIN))
		err = EPERM;
	if (!err)
		err = read ? row->answer(&model, priv->ifc, &call) : EFAULT;
	if (!err) {
		switch (row->record) {
		case ETHSIM_REC_MII:
			memcpy(if_mii(ifr), &call.mii, sizeof call.mii);
			break;
		case ETHSIM_REC_WORD:
			if (copy_to_user(data, &call.word, sizeof call.word))
				err = EFAULT;
			break;
		case ETHSIM_REC_DRVCTL:
			if (copy_to_user(data, &call.ctl, sizeof call.ctl))
				err = EFAULT;
			break;
		default:
			break;
		}
	}
	ethsim_trace_text(line, sizeof line, row, dev->name, &call, read, err);
	trace_line(line, strlen(line));
	mutex_unlock(&lock);
	return -err;
}

static int ethsim_eth_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	const struct ethsim_request *row = ethsim_find_request((unsigned int)cmd);
	if (!row || row->record != ETHSIM_REC_MII)
		return -EOPNOTSUPP;
	return answer(dev, row, ifr, NULL);
}

static int ethsim_siocdevprivate(struct net_device *dev, struct ifreq *ifr, void __user *data, int cmd)
{
	const struct ethsim_request *row = ethsim_find_request((unsigned int)cmd);
	if (!row || (row->record != ETHSIM_REC_NONE && row->record != ETHSIM_REC_WORD &&
		     row->record != ETHSIM_REC_DRVCTL))
		return -EOPNOTSUPP;
	return answer(dev, row, ifr, data);
}

/* Nothing is behind the ports: whatever is sent is dropped and counted. */
static netdev_tx_t ethsim_start_xmit(struct sk_buff *skb, struct net_device *dev)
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

/* ---- /proc/ethsim ----------------------------------------------------------------------------------- */

static int state_show(struct seq_file *m, void *unused)
{
	char *line = kmalloc(ETHSIM_PHY_LINE_SIZE, GFP_KERNEL);
	int i;
	if (!line)
		return -ENOMEM;
	mutex_lock(&lock);
	ethsim_state_counters(&model, line, ETHSIM_PHY_LINE_SIZE);
	seq_puts(m, line);
	for (i = 0; i < model.phy_count; ++i) {
		ethsim_state_phy(&model.phys[i], line, ETHSIM_PHY_LINE_SIZE);
		seq_puts(m, line);
	}
	mutex_unlock(&lock);
	kfree(line);
	return 0;
}

static int state_open(struct inode *inode, struct file *file)
{
	return single_open_size(file, state_show, NULL, ETHSIM_MAX_PHYS * ETHSIM_PHY_LINE_SIZE + 128);
}

/* The text of one write, NUL-terminated, or an error pointer. */
static char *written_text(const char __user *buf, size_t count)
{
	if (count >= WRITE_SIZE)
		return ERR_PTR(-EFBIG);
	return memdup_user_nul(buf, count);
}

/* Every line is applied to a copy first: a bad line changes nothing. */
static ssize_t state_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	char *text = written_text(buf, count);
	struct ethsim_model *next;
	const char *s;
	ssize_t ret = count;
	if (IS_ERR(text))
		return PTR_ERR(text);
	next = kmalloc(sizeof *next, GFP_KERNEL);
	if (!next) {
		kfree(text);
		return -ENOMEM;
	}
	mutex_lock(&lock);
	*next = model;
	for (s = text; *s;) {
		const size_t len = ethsim_span_until(s, strlen(s), "\n");
		if (!ethsim_state_line(next, s, len)) {
			pr_warn("ethsim: state: \"%.*s\" is not a state line\n", (int)len, s);
			ret = -EINVAL;
			break;
		}
		s += len;
		if (*s)
			++s;
	}
	if (ret >= 0)
		model = *next;
	mutex_unlock(&lock);
	kfree(next);
	kfree(text);
	return ret;
}

static const struct proc_ops state_ops = {
	.proc_open = state_open,
	.proc_read = seq_read,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
	.proc_write = state_write,
};

static ssize_t fail_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	char *text = written_text(buf, count);
	int err;
	if (IS_ERR(text))
		return PTR_ERR(text);
	mutex_lock(&lock);
	err = set_rules(text);
	mutex_unlock(&lock);
	kfree(text);
	return err ? err : (ssize_t)count;
}

static const struct proc_ops fail_ops = {
	.proc_write = fail_write,
	.proc_lseek = noop_llseek,
};

/* ---- load and unload --------------------------------------------------------------------------- */

static int take_iface(const char *s, size_t len)
{
	struct ethsim_iface *ifc;
	if (iface_count == ETHSIM_MAX_IFACES) {
		pr_err("ethsim: ifaces: more than %d interfaces\n", ETHSIM_MAX_IFACES);
		return -EINVAL;
	}
	ifc = &iface_table[iface_count];
	if (ethsim_parse_iface(s, len, ifc) != ETHSIM_IFACE_OK) {
		pr_err("ethsim: ifaces: entry \"%.*s\" is not name:ports:phy (a name of 1 to 15 characters, 0 to %d ports, a PHY address 0 to %d)\n",
		       (int)len, s, ETHSIM_MAX_PORTS, ETHSIM_MAX_PHY_ADDRESS);
		return -EINVAL;
	}
	++iface_count;
	return 0;
}

static void remove_devices(void)
{
	int i;
	for (i = 0; i < iface_count; ++i) {
		if (devs[i]) {
			unregister_netdev(devs[i]);
			free_netdev(devs[i]);
			devs[i] = NULL;
		}
	}
}

static int __init ethsim_init(void)
{
	int err;
	int i;

	ethsim_model_init(&model);
	err = each_item(ifaces, ", ", take_iface);
	if (err)
		return err;
	err = set_rules(fail);
	if (err)
		return err;
	trace_buf = kvmalloc(TRACE_SIZE, GFP_KERNEL);
	if (!trace_buf)
		return -ENOMEM;
	for (i = 0; i < iface_count; ++i) {
		struct net_device *dev;
		struct ethsim_priv *priv;
		ethsim_add_iface_phys(&model, &iface_table[i]);
		dev = alloc_netdev(sizeof *priv, iface_table[i].name, NET_NAME_USER, ether_setup);
		if (!dev) {
			err = -ENOMEM;
			goto fail;
		}
		priv = netdev_priv(dev);
		priv->ifc = &iface_table[i];
		dev->netdev_ops = &ethsim_ops;
		eth_hw_addr_random(dev);
		err = register_netdev(dev);
		if (err) {
			pr_err("ethsim: %s: cannot register the interface: error %d\n", iface_table[i].name, err);
			free_netdev(dev);
			goto fail;
		}
		iface_table[i].index = dev->ifindex;
		devs[i] = dev;
	}
	proc_dir = proc_mkdir("ethsim", NULL);
	if (!proc_dir || !proc_create("state", 0600, proc_dir, &state_ops) ||
	    !proc_create("fail", 0200, proc_dir, &fail_ops) || !proc_create("trace", 0600, proc_dir, &trace_ops)) {
		err = -ENOMEM;
		proc_remove(proc_dir);
		goto fail;
	}
	return 0;
fail:
	remove_devices();
	kvfree(trace_buf);
	return err;
}

static void __exit ethsim_exit(void)
{
	proc_remove(proc_dir);
	remove_devices();
	kvfree(trace_buf);
}

module_init(ethsim_init);
module_exit(ethsim_exit);
MODULE_DESCRIPTION("Simulated Ethernet switch driver of the gateway");
MODULE_LICENSE("GPL");
