#!/usr/bin/perl
# Reads a tool's --help (and that of every subcommand, two levels deep) and writes its bash,
# zsh and fish completions and the COMMANDS section of its man page (a help2man include), so
# that what the shell offers and what the manual says can never drift from the program.
#
#   cli-docs.pl TOOL NAME OUTDIR [VALUES]
#
# Writes OUTDIR/NAME.bash, OUTDIR/_NAME (zsh), OUTDIR/NAME.fish and OUTDIR/NAME.h2m.
#
# VALUES (optional) says what an option's value or a subcommand's argument may be, one line
# each: "WHERE WHAT". WHERE is a flag list ("-p,--part") or "@" and a subcommand path
# ("@fault"). WHAT is "words W...", "run ARGS... column N[-] [suffix S...]" (the tool's output
# for ARGS, without its header line, its N-th column, or columns N to the end, each word once,
# with each suffix), or "run ARGS... section NAME" (the names before ":" in that section).
# The words are taken from the tool when building, so they follow its data.
#
# A tool whose help is not CLI11's (harbrin-debug) may list its options as "  --flag VALUE  text";
# HELP_COMMANDS=OPTION makes the man page's COMMANDS section from `TOOL OPTION SCRIPT` with a
# script that says "help": the list the tool's prompt prints from its command table.
use strict;
use warnings;

my ($tool, $name, $outdir, $valuesFile) = @ARGV;
die "usage: cli-docs.pl TOOL NAME OUTDIR [VALUES]\n" unless defined $outdir;

sub help_of {
  my @words = @_;
  open(my $fh, '-|', $tool, @words, '--help') or die "cannot run $tool: $!\n";
  local $/;
  my $text = <$fh>;
  close($fh);
  die "$tool @words --help failed\n" if $? != 0 || !defined $text;
  return $text;
}

# The help's sections: subcommands (name => description) and options (flags, value, text).
sub parse {
  my ($text) = @_;
  my (%subs, @subOrder, @opts);
  my $section = '';
  for my $line (split /\n/, $text) {
    if ($line =~ /^(\S.*):\s*$/) { $section = $1; next; }
    if ($section eq 'Subcommands' && $line =~ /^  ([A-Za-z][-\w]*)(?:\s{2,}(.*))?$/) {
      push @subOrder, $1 unless exists $subs{$1};
      $subs{$1} = defined $2 ? $2 : '';
    } elsif ($section eq 'Options' && $line =~ /^  (-\S+)((?: [^ ]\S*)*)(?:\s{2,}(.*))?$/) {
      my ($flagText, $value, $desc) = ($1, $2, defined $3 ? $3 : '');
      my @flags = grep { /^-/ } split /,/, $flagText;
      push @opts, { flags => \@flags, value => ($value =~ /\S/ ? 1 : 0), desc => $desc };
    } elsif ($section eq '' && $line =~ /^  (-.*)$/) {
      # A hand-written usage: "  --yes, --no       text", "  --adapter sim|hid the adapter".
      my @words = split /\s+/, $1;
      my (@flags, $value);
      while (@words && $words[0] =~ /^-/) { (my $f = shift @words) =~ s/,$//; push @flags, $f; }
      $value = (@words && $words[0] =~ /^[A-Z]|\|/) ? shift @words : undef;
      push @opts, { flags => \@flags, value => (defined $value ? 1 : 0), desc => join(' ', @words) };
    }
  }
  return { subs => \%subs, order => \@subOrder, opts => \@opts };
}

# Command paths: '' is the tool itself, 'firmware check' a nested subcommand.
my %cmd;
my @paths = ('');
$cmd{''} = parse(help_of());
for my $sub (@{ $cmd{''}{order} }) {
  push @paths, $sub;
  $cmd{$sub} = parse(help_of($sub));
  for my $nested (@{ $cmd{$sub}{order} }) {
    push @paths, "$sub $nested";
    $cmd{"$sub $nested"} = parse(help_of($sub, $nested));
  }
}

# --- Values of options and arguments --------------------------------------------------------
sub run_tool {
  my @args = @_;
  open(my $fh, '-|', $tool, @args) or die "cannot run $tool: $!\n";
  my @lines = <$fh>;
  close($fh);
  die "$tool @args failed\n" if $?;
  chomp @lines;
  return @lines;
}

my (%optValues, %argValues);  # flag => [words]; subcommand path => [words]
if (defined $valuesFile) {
  open(my $fh, '<', $valuesFile) or die "cannot read $valuesFile: $!\n";
  while (my $line = <$fh>) {
    next if $line =~ /^\s*(#|$)/;
    my ($where, $kind, @rest) = split ' ', $line;
    my @words;
    if ($kind eq 'words') {
      @words = @rest;
    } elsif ($kind eq 'run') {
      my @args;
      push @args, shift @rest while @rest && $rest[0] ne 'column' && $rest[0] ne 'section';
      my $how = shift @rest // '';
      my @out = run_tool(@args);
      my %seen;
      if ($how eq 'column') {
        my ($from, $toEnd) = (shift(@rest) =~ /^(\d+)(-?)$/) or die "$valuesFile: column N[-]\n";
        my @suffixes = ($rest[0] // '') eq 'suffix' ? @rest[1 .. $#rest] : ('');
        shift @out;  # the header
        for my $l (@out) {
          my @cols = split ' ', $l;
          for my $w ($toEnd ? @cols[$from - 1 .. $#cols] : ($cols[$from - 1])) {
            next unless defined $w && !$seen{$w}++;
            push @words, map { "$w$_" } @suffixes;
          }
        }
      } elsif ($how eq 'section') {
        my $in = 0;
        for my $l (@out) {
          if ($l =~ /^(\S.*):\s*$/) { $in = $1 eq $rest[0]; next; }
          push @words, $1 if $in && $l =~ /^\s+([-\w]+):/ && !$seen{$1}++;
        }
      } else {
        die "$valuesFile: run ... column|section\n";
      }
    } else {
      die "$valuesFile: unknown \"$kind\"\n";
    }
    die "$valuesFile: \"$where\" gives no words\n" unless @words;
    if ($where =~ /^@(.*)$/) {
      push @{ $argValues{$1 eq '' ? '' : " $1" =~ s/^ //r} }, @words;
    } else {
      push @{ $optValues{$_} }, @words for split /,/, $where;
    }
  }
}

sub flags_of {
  my ($path) = @_;
  my %seen;
  my @all;
  # Global options may follow a subcommand, so every level offers them too.
  for my $o (@{ $cmd{$path}{opts} }, ($path eq '' ? () : @{ $cmd{''}{opts} })) {
    for my $f (@{ $o->{flags} }) { push @all, $f unless $seen{$f}++; }
  }
  return @all;
}

sub write_file {
  my ($file, $text) = @_;
  my $tmp = "$outdir/$file.tmp";
  open(my $fh, '>', $tmp) or die "cannot write $tmp: $!\n";
  print $fh $text;
  close($fh) or die "cannot write $tmp: $!\n";
  rename($tmp, "$outdir/$file") or die "cannot rename $tmp: $!\n";
}

(my $fn = "_$name") =~ s/-/_/g;
my $known = join('|', map { "\" $_\"" } grep { $_ ne '' } @paths);

# --- bash -----------------------------------------------------------------------------------
my $bash = "# bash completion for $name, generated from its --help\n$fn() {\n"
  . "  local cur=\"\${COMP_WORDS[COMP_CWORD]}\" path=\"\" i\n"
  . "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
  . "    case \"\$path \${COMP_WORDS[i]}\" in\n"
  . ($known ne '' ? "      $known) path=\"\$path \${COMP_WORDS[i]}\" ;;\n" : '')
  . "    esac\n  done\n  local subs=\"\" opts=\"\"\n  case \"\$path\" in\n";
for my $p (@paths) {
  $bash .= "    \"" . ($p eq '' ? '' : " $p") . "\") subs=\"" . join(' ', @{ $cmd{$p}{order} })
    . "\" opts=\"" . join(' ', flags_of($p)) . "\" ;;\n";
}
$bash .= "  esac\n";
if (%optValues) {
  $bash .= "  case \"\${COMP_WORDS[COMP_CWORD-1]}\" in\n";
  for my $f (sort keys %optValues) {
    $bash .= "    $f) mapfile -t COMPREPLY < <(compgen -W \"" . join(' ', @{ $optValues{$f} })
      . "\" -- \"\$cur\"); return ;;\n";
  }
  $bash .= "  esac\n";
}
if (%argValues) {
  $bash .= "  if [[ \"\$cur\" != -* ]]; then\n    case \"\$path\" in\n";
  for my $p (sort keys %argValues) {
    $bash .= "      \"" . ($p eq '' ? '' : " $p") . "\") mapfile -t COMPREPLY < <(compgen -W \""
      . join(' ', @{ $argValues{$p} }) . "\" -- \"\$cur\"); return ;;\n";
  }
  $bash .= "    esac\n  fi\n";
}
$bash .= ""
  . "  if [[ \"\$cur\" == -* ]]; then\n"
  . "    mapfile -t COMPREPLY < <(compgen -W \"\$opts\" -- \"\$cur\")\n"
  . "  elif [[ -n \"\$subs\" ]]; then\n"
  . "    mapfile -t COMPREPLY < <(compgen -W \"\$subs\" -- \"\$cur\")\n"
  . "  else\n"
  . "    mapfile -t COMPREPLY < <(compgen -f -- \"\$cur\")\n"
  . "  fi\n}\ncomplete -o filenames -F $fn $name\n";
write_file("$name.bash", $bash);

# --- zsh ------------------------------------------------------------------------------------
sub zq { my ($s) = @_; $s =~ s/'/'\\''/g; return "'$s'"; }
my $zsh = "#compdef $name\n# zsh completion for $name, generated from its --help\n$fn() {\n"
  . "  local cmdpath=\"\" i\n"
  . "  for ((i = 2; i < CURRENT; i++)); do\n"
  . "    case \"\$cmdpath \${words[i]}\" in\n"
  . ($known ne '' ? "      ($known) cmdpath=\"\$cmdpath \${words[i]}\" ;;\n" : '')
  . "    esac\n  done\n  local -a subs opts\n  case \"\$cmdpath\" in\n";
for my $p (@paths) {
  my $s = $cmd{$p};
  my @subs = map { zq("$_:" . ($s->{subs}{$_} =~ s/:/\\:/gr)) } @{ $s->{order} };
  $zsh .= "    (\"" . ($p eq '' ? '' : " $p") . "\") subs=(" . join(' ', @subs) . ") opts=("
    . join(' ', map { zq($_) } flags_of($p)) . ") ;;\n";
}
$zsh .= "  esac\n";
if (%optValues) {
  $zsh .= "  case \"\${words[CURRENT-1]}\" in\n";
  for my $f (sort keys %optValues) {
    $zsh .= "    ($f) compadd -- " . join(' ', map { zq($_) } @{ $optValues{$f} }) . "; return ;;\n";
  }
  $zsh .= "  esac\n";
}
if (%argValues) {
  $zsh .= "  if [[ \$PREFIX != -* ]]; then\n    case \"\$cmdpath\" in\n";
  for my $p (sort keys %argValues) {
    $zsh .= "      (\"" . ($p eq '' ? '' : " $p") . "\") compadd -- "
      . join(' ', map { zq($_) } @{ $argValues{$p} }) . "; return ;;\n";
  }
  $zsh .= "    esac\n  fi\n";
}
$zsh .= ""
  . "  if [[ \$PREFIX == -* ]]; then\n    compadd -a opts\n"
  . "  elif (( \${#subs} )); then\n    _describe 'command' subs\n"
  . "  else\n    _files\n  fi\n}\n$fn \"\$\@\"\n";
write_file("_$name", $zsh);

# --- fish -----------------------------------------------------------------------------------
sub fq { my ($s) = @_; $s =~ s/\\/\\\\/g; $s =~ s/'/\\'/g; return "'$s'"; }
my $fish = "# fish completion for $name, generated from its --help\n";
for my $p (@paths) {
  my $s = $cmd{$p};
  my @parts = split / /, $p;
  my $cond;
  if ($p eq '') {
    $cond = '__fish_use_subcommand';
  } else {
    $cond = "__fish_seen_subcommand_from $parts[-1]";
    my @children = @{ $s->{order} };
    $cond .= "; and not __fish_seen_subcommand_from @children" if @children;
  }
  for my $sub (@{ $s->{order} }) {
    $fish .= "complete -c $name -f -n " . fq($cond) . " -a $sub -d " . fq($s->{subs}{$sub}) . "\n";
  }
  my $optCond = $p eq '' ? '' : " -n " . fq("__fish_seen_subcommand_from $parts[-1]");
  for my $o (@{ $s->{opts} }) {
    my $flags = '';
    for my $f (@{ $o->{flags} }) {
      if ($f =~ /^--(.+)/) { $flags .= " -l $1"; }
      elsif ($f =~ /^-(.)$/) { $flags .= " -s $1"; }
    }
    next if $flags eq '';
    my ($values) = grep { defined } map { $optValues{$_} } @{ $o->{flags} };
    my $takes = $values ? ' -x -a ' . fq(join(' ', @$values)) : ($o->{value} ? ' -r' : '');
    $fish .= "complete -c $name$optCond$flags$takes -d " . fq($o->{desc}) . "\n";
  }
  if (my $args = $argValues{$p}) {
    $fish .= "complete -c $name -f -n " . fq($p eq '' ? '__fish_use_subcommand' : "__fish_seen_subcommand_from $parts[-1]")
      . " -a " . fq(join(' ', @$args)) . "\n";
  }
}
write_file("$name.fish", $fish);

# --- man page: every subcommand's own help --------------------------------------------------
my $h2m = '';
if (@paths > 1) {
  $h2m = "[COMMANDS]\n";
  for my $p (grep { $_ ne '' } @paths) {
    my $text = help_of(split / /, $p);
    $text =~ s/^Usage: \S+/Usage: $name/m;
    $text =~ s/\\/\\\\/g;
    $text =~ s/^([.'])/\\&$1/mg;
    $h2m .= ".SS \"$name $p\"\n.nf\n$text\n.fi\n";
  }
}
if (defined $ENV{HELP_COMMANDS}) {
  # The commands at the tool's prompt, as its own `help` prints them from its command table.
  my $script = "$outdir/$name-help.script";
  write_file("$name-help.script", "help\n");
  my @lines = grep { !/^\(\w+\) / && /\S/ } run_tool($ENV{HELP_COMMANDS}, $script);
  unlink $script;
  die "$name: `help` listed no commands\n" unless @lines;
  $h2m .= "[COMMANDS]\nAt the prompt, or one per line in a --batch script:\n.TP\n" . join("\n.TP\n", map {
    my ($usage, $text) = /^(.*?\S)\s{2,}(.*)$/ ? ($1, $2) : ($_, '');
    s/\\/\\\\/g for ($usage, $text);
    ".B $usage\n$text";
  } @lines) . "\n";
}
$h2m .= "[SEE ALSO]\nThe README of the Talbrex 8051 tools, installed in share/doc/talbrex-tools.\n";
write_file("$name.h2m", $h2m);
