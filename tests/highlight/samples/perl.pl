#!/usr/bin/perl
use strict;
use warnings;

my %count;
my @files = glob("*.txt");
my $total = 0;

sub tally {
    my ($file) = @_;
    open(my $fh, '<', $file) or die "Cannot open $file: $!";
    while (my $line = <$fh>) {
        chomp $line;
        next if $line =~ /^\s*#/;
        for my $word (split /\s+/, lc $line) {
            $count{$word}++;
            $total += 1;
        }
    }
    close $fh;
}

tally($_) foreach @files;
foreach my $w (sort { $count{$b} <=> $count{$a} } keys %count) {
    printf "%-10s %d\n", $w, $count{$w};
}
print "Total: $total words\n" if $total > 0;
my $s = q{single 'quoted'} . qq{ and "double"};
(my $t = $s) =~ s/quoted/QUOTED/g;
