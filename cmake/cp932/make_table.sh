#!/bin/sh
# Writes cp932.txt to standard output: one line per Unicode character that
# has a CP932 form, "UTF-8 bytes" and "CP932 bytes" in hexadecimal
# ("e58686 897e" for 円), in the order of the code points. The CP932 forms
# are glibc's iconv's, the same that GCC's -fexec-charset=CP932 and the
# tests use, so the escaped copies hold the bytes of GCC's build.
#   cmake/cp932/make_table.sh > cmake/cp932/cp932.txt
# Needs perl and glibc's iconv (Debian: perl-base and libc-bin).
set -eu
# Each character on a line after its UTF-8 bytes; iconv -c drops the
# characters that CP932 lacks, which leaves their lines empty after the space.
perl -e 'for my $c (0x80 .. 0x10FFFF) {
             next if $c >= 0xD800 && $c <= 0xDFFF;
             my $u = chr($c); utf8::encode($u);
             print unpack("H*", $u), " ", $u, "\n";
         }' |
    iconv -c -f UTF-8 -t CP932 |
    perl -ne 'chomp; my ($utf8, $cp932) = split / /, $_, 2;
              print "$utf8 ", unpack("H*", $cp932), "\n" if length $cp932;'
