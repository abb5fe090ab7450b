#!/usr/bin/perl
# Writes a MaxMind DB file for the geoip tests: make_geoip_fixture.pl OUT NETWORK=CODE...
# Each record is one UTF-8 string: a key byte, then each byte of the code XOR-ed with the key,
# all as hexadecimal pairs (the layout the helper's geoip adapter reads).
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($out, @entries) = @ARGV;
die "usage: $0 OUT NETWORK=CODE...\n" unless defined $out && @entries;

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 4,
    record_size           => 24,
    database_type         => 'kv-geoip-test',
    languages             => ['en'],
    description           => { en => 'geoip test fixture' },
    root_data_type        => 'utf8_string',
    map_key_type_callback => sub { 'utf8_string' },
);

my $key = 0x5a;
for my $entry (@entries) {
    my ($network, $code) = split /=/, $entry, 2;
    my $value = sprintf('%02x', $key) . join('', map { sprintf('%02x', ord($_) ^ $key) } split //, $code);
    $tree->insert_network($network, $value);
}

open my $fh, '>:raw', $out or die "cannot write $out: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot close $out: $!\n";
