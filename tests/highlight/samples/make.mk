# Build rules
CC ?= gcc
CFLAGS := -O2 -Wall
SRC = $(wildcard src/*.c)
OBJ = $(SRC:.c=.o)
PREFIX ?= /usr/local

.PHONY: all clean install

all: app

app: $(OBJ)
	$(CC) $(CFLAGS) -o $@ $^ $(LDLIBS)

%.o: %.c include/%.h
	$(CC) $(CFLAGS) -c $< -o $@

install: app
	install -m 0755 app $(DESTDIR)$(PREFIX)/bin/

ifeq ($(DEBUG),1)
CFLAGS += -g
endif

clean:
	@echo "cleaning"
	rm -f $(OBJ) app
