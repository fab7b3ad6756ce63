#!/usr/bin/python3
"""Writes the data file of a simulated access point with N clients.

    make-access-point.py AP N OUT [--gone K] [--long-ssid K] [--long-name K]
                         [--model-length L] [--name-length L] [--expect PATH]

AP is 1 or 2 (which access point: its MACs, status and client addresses
differ); N clients are spread over the two radios (at most 2,007 each, as a
real client table holds) and over three SSIDs. The records come out in
object identifier order, as snmpsimd needs them.

Options that put the failures of a real network into the data:
  --gone K       every K-th client has no details (it left after the walk:
                 the details query answers noSuchInstance)
  --long-ssid K  every K-th client's SSID is 40 characters long
  --long-name K  every K-th client's name is 2,000 characters long
  --model-length L   the model word (the fifth of entLogicalDescr) has L
                     characters, so that the access point's whole answer
                     can reach the largest one UDP datagram carries
  --name-length L    the first client's name has L characters
  --expect PATH  also writes what the first cycle stores for these clients
                 on an empty database, one line per client:
                 mac|ssid|interface|name|address|uptime|rssi|snr|datarate|dups|retries|fails
                 (details are asked from the last row of the walk on, then
                 from the first; a client without details stops the asking,
                 so it and every client after it get an empty name and
                 address), and after a line "log" the log rows it writes
"""
import argparse

INTEGER, OCTETS, HEX, COUNTER, GAUGE, TICKS = '2', '4', '4x', '65', '66', '67'
CLIENT_TABLE = '1.3.6.1.4.1.9.9.273.1.3.1.1'
DETAILS_TABLE = '1.3.6.1.4.1.9.9.273.1.2.1.1'
# After the client table, so that a walk runs past it into another object.
BEYOND_TABLE = '1.3.6.1.6.3.1.1.6.1.0'
MAX_PER_RADIO = 2007
SSIDS = ('lab', 'guest', 'corp-wireless')


def status(ap, model_length=0):
    tag = 'a1' if ap == 1 else 'b2'
    macs = ['003a99%s00%02x' % (tag, i) for i in (1, 2, 3)]
    return {
        '1.3.6.1.4.1.9.9.272.1.1.2.14.1.10.1': (INTEGER, '2'),
        '1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.1': (INTEGER, '1'),
        '1.3.6.1.4.1.9.9.272.1.1.2.13.1.10.2': (INTEGER, '3'),
        '1.3.6.1.4.1.9.9.272.1.1.2.5.1.3.1': (INTEGER, '6'),
        '1.3.6.1.4.1.9.9.272.1.1.2.5.1.3.2': (INTEGER, '36'),
        '1.3.6.1.4.1.9.9.25.1.1.1.2.5': (OCTETS, 'CW_VERSION$12.4(25d)JA1$'),
        '1.3.6.1.2.1.47.1.2.1.1.2.1': (OCTETS, 'Cisco Aironet 1240 Series %s ap%d' % (
            'M' * model_length if model_length else 'AIR-AP1242AG-E-K9', ap)),
        '1.3.6.1.2.1.2.2.1.6.1': (HEX, macs[0]),
        '1.3.6.1.2.1.2.2.1.6.2': (HEX, macs[1]),
        '1.3.6.1.2.1.2.2.1.6.3': (HEX, macs[2]),
        '1.2.840.10036.4.3.1.10.1': (INTEGER, '1'),
        '1.2.840.10036.4.3.1.10.2': (INTEGER, '2'),
        '1.3.6.1.2.1.1.3.0': (TICKS, '123456789'),
        **power_table(),
    }


# The IEEE 802.11 MIB's power-level table (1.2.840.10036.4.3.1), one row per
# radio ifIndex: column 1 the number of levels the radio supports, columns 2
# to 9 the power of levels 1 to 8 in mW. A 2.4 GHz radio with eight levels
# and a 5 GHz one with five.
def power_table():
    records = {}
    for radio, milliwatts in ((1, (100, 50, 30, 20, 10, 5, 2, 1)), (2, (40, 20, 10, 5, 2))):
        records['1.2.840.10036.4.3.1.1.%d' % radio] = (INTEGER, str(len(milliwatts)))
        for level, mw in enumerate(milliwatts, start=1):
            records['1.2.840.10036.4.3.1.%d.%d' % (1 + level, radio)] = (INTEGER, str(mw))
    return records


def client_rows(ap, n, long_ssid, long_name, gone, name_length=0):
    per_radio = (n + 1) // 2
    if per_radio > MAX_PER_RADIO:
        raise SystemExit('at most %d clients' % (2 * MAX_PER_RADIO))
    for i in range(n):
        interface = 1 if i < per_radio else 2
        ssid = SSIDS[i % 3]
        if long_ssid and i % long_ssid == long_ssid - 1:
            ssid = ('long-ssid-%d-' % i).ljust(40, 's')
        mac = bytes([0x02, ap, (i >> 16) & 0xFF, (i >> 8) & 0xFF, i & 0xFF, 0x5E])
        name = 'host-%d-%d' % (ap, i)
        if long_name and i % long_name == long_name - 1:
            name = (name + '-').ljust(2000, 'n')
        if name_length and i == 0:
            name = (name + '-').ljust(name_length, 'n')
        has_details = not (gone and i % gone == gone - 1)
        yield (interface, ssid, mac, 2 * (6 + i % 48), 60 + i, -40 - i % 55, i % 46,
               i % 7, i % 31, i % 5, name, (10, ap, i >> 8, i & 0xFF), has_details)


def index(interface, ssid, mac):
    ssid_bytes = ssid.encode('latin-1')
    return '.'.join(str(x) for x in [interface, len(ssid_bytes), *ssid_bytes, *mac])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('ap', type=int, choices=(1, 2))
    parser.add_argument('n', type=int)
    parser.add_argument('out')
    parser.add_argument('--gone', type=int, default=0)
    parser.add_argument('--long-ssid', type=int, default=0)
    parser.add_argument('--long-name', type=int, default=0)
    parser.add_argument('--model-length', type=int, default=0)
    parser.add_argument('--name-length', type=int, default=0)
    parser.add_argument('--expect')
    args = parser.parse_args()

    records = dict(status(args.ap, args.model_length))
    records[BEYOND_TABLE] = (INTEGER, '1')
    rows = list(client_rows(args.ap, args.n, args.long_ssid, args.long_name, args.gone,
                            args.name_length))
    for (interface, ssid, mac, rate, up, rssi, snr, dups, retries, fails, name, address,
         has_details) in rows:
        i = index(interface, ssid, mac)
        for column, tag, value in ((1, GAUGE, rate), (2, GAUGE, up), (3, INTEGER, rssi),
                                   (4, INTEGER, snr), (5, COUNTER, 1000 + up % 997),
                                   (10, COUNTER, dups), (11, COUNTER, retries),
                                   (12, COUNTER, fails)):
            records['%s.%d.%s' % (CLIENT_TABLE, column, i)] = (tag, str(value))
        if has_details:
            records['%s.13.%s' % (DETAILS_TABLE, i)] = (OCTETS, name)
            records['%s.16.%s' % (DETAILS_TABLE, i)] = (HEX, bytes(address).hex())

    def key(oid):
        return [int(x) for x in oid.split('.')]
    if args.expect:
        write_expected(args.expect, rows)
    with open(args.out, 'w', encoding='latin-1', newline='\n') as f:
        for oid in sorted(records, key=key):
            tag, value = records[oid]
            f.write('%s|%s|%s\n' % (oid, tag, value))


def write_expected(path, rows):
    def walk_key(row):
        return [int(x) for x in index(row[0], row[1], row[2]).split('.')]
    walked = sorted(rows, key=walk_key)
    asked = walked[-1:] + walked[:-1]
    read, log = set(), []
    for row in asked:
        if not row[12]:
            log.append('SNMP data type is incorrect for ".%s.13.%s".' % (
                DETAILS_TABLE, index(row[0], row[1], row[2])))
            break
        read.add(row[2])
    with open(path, 'w', encoding='latin-1', newline='\n') as f:
        for (interface, ssid, mac, rate, up, rssi, snr, dups, retries, fails, name, address,
             has_details) in walked:
            known = mac in read
            f.write('|'.join(str(x) for x in (
                ':'.join('%02X' % b for b in mac), ssid, interface, name if known else '',
                '.'.join(str(b) for b in address) if known else '', up, rssi, snr, rate // 2,
                dups, retries, fails)) + '\n')
        f.write('log\n')
        for line in log:
            f.write(line + '\n')


if __name__ == '__main__':
    main()
