// SPDX-License-Identifier: GPL-2.0
/*
 * The Pi's header and its MCP23017 expanders as the booted test machine sees them: a 58-line
 * GPIO chip labelled pinctrl-bcm2711 with the switch matrix on its select and data lines, and
 * the I2C adapter i2c-1 with register models of the chips and the faults a bus has. The test
 * drives it through the module's parameters and reads a log of line and latch changes (kernel
 * time) from debugfs. Built only for the test; never shipped.
 */
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/gpio/driver.h>
#include <linux/i2c.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/seq_file.h>
#include <linux/spinlock.h>
#include <linux/vmalloc.h>

#define LINES 58
#define CHIPS 8
#define LOG_SIZE (1 << 20)

/* What the test sets. */
/* GPIO lines: rows A B C, columns A B C, data (the example's wiringPi pins 21-27) */
static int matrix[7] = {5, 6, 13, 19, 26, 12, 16};
static int matrix_count = 7;
module_param_array(matrix, int, &matrix_count, 0444);
MODULE_PARM_DESC(matrix, "the matrix's row select, column select and data lines");
static unsigned long closed;
module_param(closed, ulong, 0644);
MODULE_PARM_DESC(closed, "closed switches, bit n for matrix address n");
static bool released_input;
module_param(released_input, bool, 0644);
MODULE_PARM_DESC(released_input, "a released line goes back to an input (Debian) rather than staying driven (Raspberry Pi OS)");
static int chips[CHIPS] = {0x20, 0x21, 0x22, 0x23};
static int chip_count = 4;
module_param_array(chips, int, &chip_count, 0444);
MODULE_PARM_DESC(chips, "the I2C addresses an MCP23017 answers at");
static int reset_line = -1;
static int hang = -1;
module_param(hang, int, 0644);
MODULE_PARM_DESC(hang, "every transfer to this address hangs until the adapter's timeout (-1: none)");
static bool sda_stuck;
module_param(sda_stuck, bool, 0644);
MODULE_PARM_DESC(sda_stuck, "SDA held low: every ACK looks given, every bit reads 0");

enum { IODIR, IPOL, GPINTEN, DEFVAL, INTCON, IOCON, GPPU, INTF, INTCAP, GPIO, OLAT, REGS };
#define IOCON_BANK 0x80
#define IOCON_SEQOP 0x20

struct mcp23017 {
	u8 reg[REGS][2];
	u8 pointer; /* an address in the chip's current register map */
	ktime_t nak_until;
	int nak_after_on_ms; /* armed: NAK for this long once a latch bit goes on */
};

struct log_entry {
	u64 time;
	/* 'l' line level, 'd' direction, 'o' OLAT, 'i' IODIR, 'r' reset, 'h' hang, 's' select */
	char kind;
	u8 id;
	u8 port;
	u32 value;
};

static DEFINE_SPINLOCK(lock); /* guards everything below */
static struct mcp23017 chip_state[CHIPS];
static bool line_output[LINES];
static int line_value[LINES];
static int line_bias[LINES]; /* PIN_CONFIG_BIAS_* or 0 */
static bool in_reset;
static bool select_driven; /* a select line of the matrix drives high */
static struct log_entry *log_entries;
static unsigned int log_count;

static void log_change(char kind, int id, int port, int value)
{
	if (log_count < LOG_SIZE)
		log_entries[log_count++] = (struct log_entry){ktime_get_ns(), kind, id, port, value};
}

/* --- the expanders --- */

static void power_on(int index)
{
	struct mcp23017 *chip = &chip_state[index];
	int port;

	memset(chip->reg, 0, sizeof(chip->reg));
	chip->reg[IODIR][0] = chip->reg[IODIR][1] = 0xff;
	chip->pointer = 0;
	log_change('r', chips[index], 0, 0);
	for (port = 0; port < 2; port++) {
		log_change('i', chips[index], port, 0xff);
		log_change('o', chips[index], port, 0);
	}
}

static int chip_at(u16 address)
{
	int i;

	for (i = 0; i < chip_count; i++)
		if (chips[i] == address)
			return i;
	return -1;
}

/* The register an address of the chip's map names, or -1 for an unused address. */
static int decode(struct mcp23017 *chip, u8 address, int *port)
{
	if (chip->reg[IOCON][0] & IOCON_BANK) {
		*port = address >> 4;
		return (address & 0x0f) < REGS && address < 0x20 ? address & 0x0f : -1;
	}
	*port = address & 1;
	return address < 2 * REGS ? address >> 1 : -1;
}

static void advance(struct mcp23017 *chip)
{
	bool bank1 = chip->reg[IOCON][0] & IOCON_BANK;

	if (chip->reg[IOCON][0] & IOCON_SEQOP) {
		/* Byte mode: bank 0 toggles within the A/B pair, bank 1 stays. */
		if (!bank1)
			chip->pointer ^= 1;
		return;
	}
	chip->pointer = (chip->pointer + 1) % (bank1 ? 0x20 : 2 * REGS);
}

static u8 pin_levels(struct mcp23017 *chip, int port)
{
	u8 inputs = chip->reg[IODIR][port];
	/* Nothing is wired to an expander's inputs here: a pulled-up pin reads high. */
	u8 levels = (chip->reg[OLAT][port] & ~inputs) | (chip->reg[GPPU][port] & inputs);

	return levels ^ (chip->reg[IPOL][port] & inputs);
}

static u8 read_byte(struct mcp23017 *chip)
{
	int port, reg = decode(chip, chip->pointer, &port);
	u8 value = 0;

	if (reg == GPIO)
		value = pin_levels(chip, port);
	else if (reg >= 0)
		value = chip->reg[reg][port];
	advance(chip);
	return value;
}

static void write_byte(struct mcp23017 *chip, int address, u8 value)
{
	int port, reg = decode(chip, chip->pointer, &port);

	if (reg == GPIO)
		reg = OLAT;
	if (reg == IOCON) {
		chip->reg[IOCON][0] = chip->reg[IOCON][1] = value;
	} else if (reg >= 0 && reg != INTF && reg != INTCAP) {
		if ((reg == OLAT || reg == IODIR) && chip->reg[reg][port] != value)
			log_change(reg == OLAT ? 'o' : 'i', address, port, value);
		if (reg == OLAT && (value & ~chip->reg[OLAT][port]) && chip->nak_after_on_ms) {
			chip->nak_until = ktime_add_ms(ktime_get(), chip->nak_after_on_ms);
			chip->nak_after_on_ms = 0;
		}
		chip->reg[reg][port] = value;
	}
	advance(chip);
}

static void transfer(struct i2c_msg *msg, struct mcp23017 *chip)
{
	int i = 0;

	if (!(msg->flags & I2C_M_RD)) {
		if (msg->len == 0)
			return;
		chip->pointer = msg->buf[0];
		i = 1;
	}
	for (; i < msg->len; i++) {
		if (msg->flags & I2C_M_RD)
			msg->buf[i] = read_byte(chip);
		else
			write_byte(chip, msg->addr, msg->buf[i]);
	}
}

static int model_xfer(struct i2c_adapter *adapter, struct i2c_msg *msgs, int num)
{
	unsigned long flags;
	int i, index;

	if (num > 0 && msgs[0].addr == hang) {
		/* The clock is held: the transfer ends when the adapter gives up (I2C_TIMEOUT). */
		spin_lock_irqsave(&lock, flags);
		log_change('h', hang, 0, jiffies_to_msecs(adapter->timeout));
		spin_unlock_irqrestore(&lock, flags);
		schedule_timeout_uninterruptible(adapter->timeout);
		return -ETIMEDOUT;
	}
	spin_lock_irqsave(&lock, flags);
	for (i = 0; i < num; i++) {
		if (sda_stuck) {
			if (msgs[i].flags & I2C_M_RD)
				memset(msgs[i].buf, 0, msgs[i].len);
			continue;
		}
		index = chip_at(msgs[i].addr);
		if (index < 0 || in_reset || ktime_before(ktime_get(), chip_state[index].nak_until)) {
			spin_unlock_irqrestore(&lock, flags);
			return -ENXIO;
		}
		transfer(&msgs[i], &chip_state[index]);
	}
	spin_unlock_irqrestore(&lock, flags);
	return num;
}

static u32 model_functionality(struct i2c_adapter *adapter)
{
	return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
}

static const struct i2c_algorithm model_algorithm = {
	.master_xfer = model_xfer,
	.functionality = model_functionality,
};

static struct i2c_adapter adapter = {
	.owner = THIS_MODULE,
	.name = "machine model i2c-1",
	.nr = 1,
	.algo = &model_algorithm,
};

/* "ADDRESS" or "ADDRESS MILLISECONDS" (as many numbers as asked): applied to that chip under
 * the lock; -ENODEV when no chip is there. */
static int on_chip(const char *value, int numbers, void (*apply)(int index, int ms))
{
	unsigned long flags;
	int address, ms = 0, index;

	if (sscanf(value, "%i %i", &address, &ms) != numbers)
		return -EINVAL;
	spin_lock_irqsave(&lock, flags);
	index = chip_at(address);
	if (index >= 0)
		apply(index, ms);
	spin_unlock_irqrestore(&lock, flags);
	return index < 0 ? -ENODEV : 0;
}

/* "ADDRESS MILLISECONDS": the chip NAKs everything for that long. */
static void start_nak(int index, int ms)
{
	chip_state[index].nak_until = ktime_add_ms(ktime_get(), ms);
}

static int set_nak(const char *value, const struct kernel_param *param)
{
	return on_chip(value, 2, start_nak);
}

static const struct kernel_param_ops nak_ops = {.set = set_nak};
module_param_cb(nak, &nak_ops, NULL, 0200);
MODULE_PARM_DESC(nak, "\"ADDRESS MS\": that chip NAKs for MS milliseconds");

/* "ADDRESS MILLISECONDS": the chip NAKs for that long from the next write turning a pin on. */
static void arm_nak_after_on(int index, int ms)
{
	chip_state[index].nak_after_on_ms = ms;
}

static int set_nak_after_on(const char *value, const struct kernel_param *param)
{
	return on_chip(value, 2, arm_nak_after_on);
}

static const struct kernel_param_ops nak_after_on_ops = {.set = set_nak_after_on};
module_param_cb(nak_after_on, &nak_after_on_ops, NULL, 0200);
MODULE_PARM_DESC(nak_after_on, "\"ADDRESS MS\": that chip NAKs for MS ms once a latch bit goes on");

/* "ADDRESS": the chip loses power for a moment (every register to its power-on value). */
static void lose_power(int index, int ms)
{
	power_on(index);
}

static int set_reset(const char *value, const struct kernel_param *param)
{
	return on_chip(value, 1, lose_power);
}

static const struct kernel_param_ops reset_ops = {.set = set_reset};
module_param_cb(reset, &reset_ops, NULL, 0200);
MODULE_PARM_DESC(reset, "\"ADDRESS\": that chip resets to its power-on values");

/* --- the Pi's pins --- */

static int level_of(unsigned int line)
{
	if (line_output[line])
		return line_value[line];
	return line_bias[line] == PIN_CONFIG_BIAS_PULL_UP;
}

/* A chip in reset keeps its power-on values until RESET goes high again. */
static void follow_reset_line(void)
{
	bool low = reset_line >= 0 && reset_line < LINES && !level_of(reset_line);
	int i;

	if (low && !in_reset)
		for (i = 0; i < chip_count; i++)
			power_on(i);
	in_reset = low;
}

/*
 * The scan moves the select lines thousands of times a second: each is not logged, only
 * whether any of them drives high, and changes within 10 ms of the last one logged (with
 * nothing logged since) replace it: the log keeps when they last changed and how they stayed.
 */
static void follow_select_lines(void)
{
	struct log_entry *last = log_count ? &log_entries[log_count - 1] : NULL;
	bool driven = false;
	int i;

	for (i = 0; i < 6; i++)
		driven |= line_output[matrix[i]] && line_value[matrix[i]];
	if (driven == select_driven)
		return;
	select_driven = driven;
	if (last && last->kind == 's' && ktime_get_ns() - last->time < 10 * NSEC_PER_MSEC) {
		last->time = ktime_get_ns();
		last->value = driven;
	} else {
		log_change('s', 0, 0, driven);
	}
}

static int select_value(int first)
{
	return level_of(matrix[first]) | level_of(matrix[first + 1]) << 1 |
	       level_of(matrix[first + 2]) << 2;
}

/* Wired at once: a line already low puts the chips in reset. */
static int set_reset_line(const char *value, const struct kernel_param *param)
{
	unsigned long flags;
	int line, error = kstrtoint(value, 0, &line);

	if (error)
		return error;
	if (line < -1 || line >= LINES)
		return -EINVAL;
	spin_lock_irqsave(&lock, flags);
	reset_line = line;
	follow_reset_line();
	spin_unlock_irqrestore(&lock, flags);
	return 0;
}

static const struct kernel_param_ops reset_line_ops = {.set = set_reset_line, .get = param_get_int};
module_param_cb(reset_line, &reset_line_ops, &reset_line, 0644);
MODULE_PARM_DESC(reset_line, "the line wired to every chip's RESET (-1: none); low holds them in reset");

static int line_get(struct gpio_chip *gc, unsigned int line)
{
	unsigned long flags;
	int value;

	spin_lock_irqsave(&lock, flags);
	if (line == matrix[6] && !line_output[line])
		/* Active low: the selected switch closed pulls the data line down. */
		value = !(closed & BIT_ULL(select_value(0) * 8 + select_value(3)));
	else
		value = level_of(line);
	spin_unlock_irqrestore(&lock, flags);
	return value;
}

static bool in_matrix(unsigned int line)
{
	int i;

	for (i = 0; i < 6; i++)
		if (matrix[i] == line)
			return true;
	return false;
}

static void drive(unsigned int line, int value)
{
	value = !!value;
	if (line_value[line] != value && !in_matrix(line))
		log_change('l', line, 0, value);
	line_value[line] = value;
	follow_reset_line();
	follow_select_lines();
}

static void line_set(struct gpio_chip *gc, unsigned int line, int value)
{
	unsigned long flags;

	spin_lock_irqsave(&lock, flags);
	drive(line, value);
	spin_unlock_irqrestore(&lock, flags);
}

static void line_set_multiple(struct gpio_chip *gc, unsigned long *mask, unsigned long *bits)
{
	unsigned long flags;
	unsigned int line;

	spin_lock_irqsave(&lock, flags);
	for_each_set_bit(line, mask, LINES)
		drive(line, test_bit(line, bits));
	spin_unlock_irqrestore(&lock, flags);
}

static void set_direction(unsigned int line, bool output, int value)
{
	unsigned long flags;

	spin_lock_irqsave(&lock, flags);
	if (output)
		drive(line, value);
	if (line_output[line] != output)
		log_change('d', line, 0, output);
	line_output[line] = output;
	follow_reset_line();
	follow_select_lines();
	spin_unlock_irqrestore(&lock, flags);
}

static int line_input(struct gpio_chip *gc, unsigned int line)
{
	set_direction(line, false, 0);
	return 0;
}

static int line_output_mode(struct gpio_chip *gc, unsigned int line, int value)
{
	set_direction(line, true, value);
	return 0;
}

static int line_get_direction(struct gpio_chip *gc, unsigned int line)
{
	return line_output[line] ? GPIO_LINE_DIRECTION_OUT : GPIO_LINE_DIRECTION_IN;
}

static int line_set_config(struct gpio_chip *gc, unsigned int line, unsigned long config)
{
	unsigned long flags;
	enum pin_config_param param = pinconf_to_config_param(config);

	if (param != PIN_CONFIG_BIAS_DISABLE && param != PIN_CONFIG_BIAS_PULL_UP &&
	    param != PIN_CONFIG_BIAS_PULL_DOWN)
		return -ENOTSUPP;
	spin_lock_irqsave(&lock, flags);
	line_bias[line] = param == PIN_CONFIG_BIAS_DISABLE ? 0 : param;
	follow_reset_line();
	spin_unlock_irqrestore(&lock, flags);
	return 0;
}

static void line_free(struct gpio_chip *gc, unsigned int line)
{
	if (released_input)
		set_direction(line, false, 0);
}

static const char *const line_names[LINES] = {
	"ID_SDA", "ID_SCL", "GPIO2", "GPIO3", "GPIO4", "GPIO5", "GPIO6", "GPIO7", "GPIO8",
	"GPIO9", "GPIO10", "GPIO11", "GPIO12", "GPIO13", "GPIO14", "GPIO15", "GPIO16", "GPIO17",
	"GPIO18", "GPIO19", "GPIO20", "GPIO21", "GPIO22", "GPIO23", "GPIO24", "GPIO25", "GPIO26",
	"GPIO27", "RGMII_MDIO", "RGMIO_MDC", "CTS0", "RTS0", "TXD0", "RXD0", "SD1_CLK", "SD1_CMD",
	"SD1_DATA0", "SD1_DATA1", "SD1_DATA2", "SD1_DATA3", "PWM0_MISO", "PWM1_MOSI",
	"STATUS_LED_G_CLK", "SPIFLASH_CE_N", "SDA0", "SCL0", "RGMII_RXCLK", "RGMII_RXCTL",
	"RGMII_RXD0", "RGMII_RXD1", "RGMII_RXD2", "RGMII_RXD3", "RGMII_TXCLK", "RGMII_TXCTL",
	"RGMII_TXD0", "RGMII_TXD1", "RGMII_TXD2", "RGMII_TXD3",
};

static struct gpio_chip gpio = {
	.label = "pinctrl-bcm2711",
	.owner = THIS_MODULE,
	.base = -1,
	.ngpio = LINES,
	.names = line_names,
	.get = line_get,
	.set = line_set,
	.set_multiple = line_set_multiple,
	.direction_input = line_input,
	.direction_output = line_output_mode,
	.get_direction = line_get_direction,
	.set_config = line_set_config,
	.free = line_free,
	.can_sleep = false,
};

/* --- what the test reads --- */

static int log_show(struct seq_file *file, void *unused)
{
	static const char *const names[] = {['l'] = "line", ['d'] = "direction", ['o'] = "olat",
					    ['i'] = "iodir", ['r'] = "reset", ['h'] = "hang",
					    ['s'] = "select"};
	unsigned int i, count;

	spin_lock_irq(&lock);
	count = log_count;
	spin_unlock_irq(&lock);
	/* Entries below count are written once and never again. */
	for (i = 0; i < count; i++) {
		struct log_entry *e = &log_entries[i];

		seq_printf(file, "%llu %s %u %u %u\n", e->time, names[(int)e->kind], e->id,
			   e->port, e->value);
	}
	return 0;
}

static int log_open(struct inode *inode, struct file *file)
{
	return single_open_size(file, log_show, NULL, 64 * 1024);
}

static ssize_t log_write(struct file *file, const char __user *data, size_t size, loff_t *pos)
{
	spin_lock_irq(&lock);
	log_count = 0;
	spin_unlock_irq(&lock);
	return size;
}

static const struct file_operations log_fops = {
	.owner = THIS_MODULE,
	.open = log_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
	.write = log_write,
};

/* Now: every chip's registers and every line; "bias" as requested. */
static int state_show(struct seq_file *file, void *unused)
{
	static const char *const reg_names[REGS] = {"iodir", "ipol", "gpinten", "defval",
						    "intcon", "iocon", "gppu", "intf",
						    "intcap", "gpio", "olat"};
	int i, r;

	spin_lock_irq(&lock);
	for (i = 0; i < chip_count; i++) {
		seq_printf(file, "chip %d", chips[i]);
		for (r = 0; r < REGS; r++)
			seq_printf(file, " %s=%02x,%02x", reg_names[r], chip_state[i].reg[r][0],
				   chip_state[i].reg[r][1]);
		seq_printf(file, " reset=%d\n", in_reset);
	}
	for (i = 0; i < LINES; i++)
		seq_printf(file, "line %d %s %d bias=%s\n", i, line_output[i] ? "out" : "in",
			   level_of(i),
			   line_bias[i] == PIN_CONFIG_BIAS_PULL_UP	   ? "up"
			   : line_bias[i] == PIN_CONFIG_BIAS_PULL_DOWN ? "down"
								   : "none");
	spin_unlock_irq(&lock);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(state);

static struct dentry *debug_dir;

static int __init model_init(void)
{
	int i, error;

	log_entries = vmalloc(LOG_SIZE * sizeof(*log_entries));
	if (!log_entries)
		return -ENOMEM;
	for (i = 0; i < chip_count; i++)
		power_on(i);
	follow_reset_line();
	error = gpiochip_add_data(&gpio, NULL);
	if (error)
		goto no_gpio;
	error = i2c_add_numbered_adapter(&adapter);
	if (error)
		goto no_adapter;
	debug_dir = debugfs_create_dir("machine_model", NULL);
	debugfs_create_file("log", 0600, debug_dir, NULL, &log_fops);
	debugfs_create_file("state", 0400, debug_dir, NULL, &state_fops);
	return 0;
no_adapter:
	gpiochip_remove(&gpio);
no_gpio:
	vfree(log_entries);
	return error;
}

static void __exit model_exit(void)
{
	debugfs_remove_recursive(debug_dir);
	i2c_del_adapter(&adapter);
	gpiochip_remove(&gpio);
	vfree(log_entries);
}

module_init(model_init);
module_exit(model_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("tiltor's test machine: the Pi's header and MCP23017 expanders");
