package main

import (
	"errors"
	"fmt"
	"net/http"
	"strings"
)

// Server holds the handler state.
type Server struct {
	name  string
	count int
	mux   *http.ServeMux
}

var ErrNotFound = errors.New("not found")

const maxItems = 1 << 10

func NewServer(name string) *Server {
	return &Server{name: name, mux: http.NewServeMux()}
}

func (s *Server) handle(w http.ResponseWriter, r *http.Request) {
	s.count++
	if strings.HasPrefix(r.URL.Path, "/api/") {
		fmt.Fprintf(w, "hello %s #%d\n", s.name, s.count)
		return
	}
	http.Error(w, ErrNotFound.Error(), http.StatusNotFound)
}

func main() {
	s := NewServer(`kelvara`)
	ch := make(chan int, 3)
	go func() {
		defer close(ch)
		for i := 0; i < 3; i++ {
			ch <- i * 2
		}
	}()
	for v := range ch {
		fmt.Println(v, 'x', 3.5)
	}
	_ = http.ListenAndServe(":8080", s.mux)
}
